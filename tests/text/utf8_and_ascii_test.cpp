// The one UTF-8 check and the one ASCII letter-case helper set that every
// part of the server uses (packets, the host's JSON, logs, names).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace oriel::text {
namespace {

TEST(Utf8Check, SequenceLengthAtEachKindOfByte) {
    struct Case {
        std::string text;
        std::size_t at;
        std::size_t length;  // 0: no well-formed sequence starts there
    } cases[] = {
        {"a", 0, 1},
        {"\xC2\xA9", 0, 2},               // U+00A9, the smallest two-byte form
        {"病", 0, 3},
        {"x\xF0\x9F\x98\x80", 1, 4},      // U+1F600
        {"\xF4\x8F\xBF\xBF", 0, 4},       // U+10FFFF, the last code point
        {"\xC1\xBF", 0, 0},               // overlong two-byte form
        {"\xE0\x9F\xBF", 0, 0},           // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", 0, 0},       // overlong four-byte form
        {"\xED\xA0\x80", 0, 0},           // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},       // above U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},       // a lead byte that never starts one
        {"\x80", 0, 0},                   // a stray continuation byte
        {"\xE7\x97", 0, 0},               // cut short at the end
        {"\xE7\x97" "a", 0, 0},           // cut short by an ASCII byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(Utf8SequenceLength(c.text, c.at), c.length);
        if (c.at == 0 && c.length == 0) {
            EXPECT_FALSE(IsValidUtf8(c.text));
            // Past a run of ASCII long enough to be skipped in bulk, too.
            EXPECT_FALSE(IsValidUtf8(std::string(17, 'a') + c.text));
            EXPECT_FALSE(IsValidUtf8(c.text + std::string(17, 'a')));
        }
    }
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8(std::string(16, 'a') + "病区" + std::string(9, 'b') + "\xF0\x9F\x98\x80"));
    // A NUL is a character like any other.
    EXPECT_TRUE(IsValidUtf8(std::string("a\0b", 3)));
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
    EXPECT_EQ(AsciiUpper("dspMain_1 病区 äz"), "DSPMAIN_1 病区 äZ");
    EXPECT_TRUE(EqualsIgnoringAsciiCase("dspQryPatCost", "DSPQRYPATCOST"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("ä", "Ä"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("ab", "abc"));

    // Ordered as upper case: '_' (0x5F) after the letters, as the provider
    // names are listed.
    std::vector<std::string> names = {"dspTmp", "DspStaff", "dsp_x", "dspActStaff", "dspa", "DSPA1"};
    std::sort(names.begin(), names.end(), LessIgnoringAsciiCase);
    EXPECT_EQ(names, (std::vector<std::string>{"dspa", "DSPA1", "dspActStaff", "DspStaff", "dspTmp", "dsp_x"}));
    EXPECT_FALSE(LessIgnoringAsciiCase("ABC", "abc"));
    EXPECT_FALSE(LessIgnoringAsciiCase("abc", "ABC"));
}

}  // namespace
}  // namespace oriel::text
