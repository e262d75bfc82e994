#include "platform/text/encoding.h"

#include <gtest/gtest.h>

namespace oriel::text {
namespace {

TEST(Utf, RoundTripsThroughUtf16) {
    const std::string samples[] = {"", "plain ASCII", "住院病人 ward 病区", "\xF0\x9F\x98\x80 emoji",
                                   std::string("nul\0inside", 10), "\xEF\xBF\xBF"};
    for (const std::string& s : samples) {
        std::u16string wide = Utf8ToUtf16(s);
        EXPECT_EQ(Utf16ToUtf8(wide), s);
    }
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(Utf8ToUtf16("中"), u"中");
}

TEST(Utf, RefusesInvalidUtf8AndNamesTheOffset) {
    struct Case {
        std::string input;
        std::size_t offset;
    } cases[] = {
        {"ab\xC3\x28", 2},          // continuation byte missing
        {"\xC0\xAF", 0},            // overlong "/"
        {"ok\xED\xA0\x80", 2},      // UTF-16 surrogate encoded
        {"\xF4\x90\x80\x80", 0},    // beyond U+10FFFF
        {"abc\xE4\xB8", 3},         // truncated at the end
        {"\x80", 0},                // stray continuation byte
    };
    for (const Case& c : cases) {
        try {
            Utf8ToUtf16(c.input);
            ADD_FAILURE() << "accepted " << c.input;
        } catch (const EncodingError& e) {
            EXPECT_EQ(e.offset(), c.offset) << e.what();
            EXPECT_NE(std::string(e.what()).find("byte " + std::to_string(c.offset)), std::string::npos);
        }
        EXPECT_FALSE(IsValidUtf8(c.input));
    }
}

TEST(Utf, RefusesUnpairedSurrogates) {
    const std::u16string cases[] = {{u'a', char16_t(0xD800)}, {char16_t(0xDC00), u'b'},
                                    {char16_t(0xD800), u'x', char16_t(0xDC00)}};
    for (const auto& s : cases) EXPECT_THROW(Utf16ToUtf8(s), EncodingError);
    // The lenient form stands U+FFFD in for each unpaired unit and keeps pairs.
    const std::string replaced[] = {"a\xEF\xBF\xBD", "\xEF\xBF\xBD" "b", "\xEF\xBF\xBDx\xEF\xBF\xBD"};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Utf16ToUtf8Lenient(cases[i]), replaced[i]);
    EXPECT_EQ(Utf16ToUtf8Lenient(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Gbk, ConvertsChineseTextBothWays) {
    struct Case {
        std::string utf8;
        std::string gbk;
    } cases[] = {
        {"中文", "\xD6\xD0\xCE\xC4"},
        {"病区A1", "\xB2\xA1\xC7\xF8" "A1"},
        {"€", "\x80"},              // code page 936 maps 0x80 to the euro sign
        {"·", "\xA1\xA4"},
        {"é", "\xA8\xA6"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
    }
}

TEST(Gbk, RefusesTextGbkCannotHold) {
    struct Case {
        std::string utf8;
        std::size_t offset;
        const char* codePoint;
    } cases[] = {
        {"ab\xF0\x9F\x98\x80", 2, "U+1F600"},
        {"中한", 3, "U+D55C"},
        {"ñ", 0, "U+00F1"},
    };
    for (const Case& c : cases) {
        try {
            Utf8ToGbk(c.utf8);
            ADD_FAILURE() << "encoded " << c.utf8;
        } catch (const EncodingError& e) {
            EXPECT_EQ(e.offset(), c.offset);
            EXPECT_NE(std::string(e.what()).find(c.codePoint), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(Utf8ToGbk("bad \xC3"), EncodingError);
}

TEST(Gbk, RefusesInvalidGbk) {
    struct Case {
        std::string gbk;
        std::size_t offset;
    } cases[] = {
        {"ab\xD6", 2},        // lead byte without its trail byte
        {"\xD6\xD0\xFF", 2},  // 0xFF is never a lead byte
        {"x\x81\x20", 1},     // trail byte out of range
    };
    for (const Case& c : cases) {
        try {
            GbkToUtf8(c.gbk);
            ADD_FAILURE() << "decoded";
        } catch (const EncodingError& e) {
            EXPECT_EQ(e.offset(), c.offset) << e.what();
        }
    }
}

TEST(Gbk, LongTextCrossesConversionBuffers) {
    std::string utf8;
    for (int i = 0; i < 5000; ++i) utf8 += "住院";
    std::string gbk = Utf8ToGbk(utf8);
    EXPECT_EQ(gbk.size(), 20000u);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

}  // namespace
}  // namespace oriel::text
