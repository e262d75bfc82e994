#include "platform/automation/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/text/encoding.h"

namespace oriel {
namespace {

std::uint32_t storedByteLength(BSTR b) {
    std::uint32_t n;
    std::memcpy(&n, reinterpret_cast<char*>(b) - 4, 4);
    return n;
}

TEST(Bstr, LayoutIsLengthPrefixTextAndTerminator) {
    const OLECHAR text[] = {u'a', 0, u'中', u'z'};
    BSTR b = SysAllocStringLen(text, 4);  // embedded NUL kept
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(storedByteLength(b), 8u);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(SysStringByteLen(b), 8u);
    EXPECT_EQ(std::memcmp(b, text, 8), 0);
    EXPECT_EQ(b[4], 0);
    SysFreeString(b);

    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(reinterpret_cast<char*>(odd)[3], 0);
    SysFreeString(odd);

    BSTR zeros = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(zeros[0], 0);
    SysFreeString(zeros);
}

TEST(Bstr, NullIsEmptyText) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    Bstr null;
    Bstr empty("");
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(null.toUtf8(), "");
    EXPECT_EQ(empty.toUtf8(), "");
    EXPECT_EQ(null, empty);
}

TEST(Bstr, ReAllocCopiesEvenFromItself) {
    BSTR b = SysAllocString(u"hello world");
    ASSERT_TRUE(SysReAllocString(&b, b + 6));  // source inside the old text
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"world");
    ASSERT_TRUE(SysReAllocStringLen(&b, u"abc", 2));
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"ab");
    ASSERT_TRUE(SysReAllocString(&b, nullptr));
    EXPECT_EQ(b, nullptr);
}

TEST(Bstr, OwnsCopiesMovesAndHandsOver) {
    Bstr a("住院 ward \xF0\x9F\x98\x80");
    EXPECT_EQ(a.length(), 10u);  // eight characters and a surrogate pair
    EXPECT_EQ(a.toUtf8(), "住院 ward \xF0\x9F\x98\x80");

    Bstr copy = a;
    EXPECT_NE(copy.get(), a.get());
    EXPECT_EQ(copy, a);

    Bstr moved = std::move(copy);
    EXPECT_TRUE(copy.isNull());
    EXPECT_EQ(moved, a);

    BSTR raw = moved.detach();
    EXPECT_TRUE(moved.isNull());
    Bstr owner = Bstr::attach(raw);
    EXPECT_EQ(owner.get(), raw);

    Bstr borrowed = Bstr::copyOf(raw);
    EXPECT_NE(borrowed.get(), raw);

    *owner.out() = SysAllocString(u"replaced");  // old text freed by out()
    EXPECT_EQ(owner.toUtf8(), "replaced");
    owner = owner;
    EXPECT_EQ(owner.toUtf8(), "replaced");
}

TEST(Bstr, RefusesTextThatIsNotUnicode) {
    EXPECT_THROW(Bstr("bad \xFF"), text::EncodingError);
    const OLECHAR lone[] = {0xD800, 0};
    Bstr b = Bstr::attach(SysAllocString(lone));
    EXPECT_THROW(b.toUtf8(), text::EncodingError);
}

}  // namespace
}  // namespace oriel
