// Conversions between UTF-8 (text inside the server), UTF-16 (BSTR) and GBK
// (code page 936: SQL text, the bureau, ini files and logs). Nothing is
// replaced silently: invalid input and characters the target cannot hold
// raise EncodingError.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace oriel::text {

class EncodingError : public std::runtime_error {
public:
    EncodingError(const std::string& message, std::size_t offset)
        : std::runtime_error(message), offset_(offset) {}
    // Offset in the input (bytes, or UTF-16 units for UTF-16 input) where the
    // conversion stopped; everything before it converts.
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Never fails: an unpaired surrogate becomes U+FFFD (for text that must reach
// a reader even when its producer built it badly).
std::string Utf16ToUtf8Lenient(std::u16string_view utf16);
// Also raised by Utf8ToGbk when the text is not valid UTF-8.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

// The one UTF-8 check of the system. Well-formed means the shortest form of
// a code point up to U+10FFFF that is not a surrogate; anything else (an
// overlong form, a surrogate, a stray continuation byte, a sequence cut
// short, a byte that never starts one) is not.
// Length (1 to 4) of the well-formed sequence that starts at s[at], or 0.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t at);
bool IsValidUtf8(std::string_view utf8);

}  // namespace oriel::text
