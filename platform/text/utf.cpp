#include "platform/text/encoding.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace oriel::text {
namespace {

std::string hexByte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

// Decodes the code point at `pos` and moves past it; -1 when no well-formed
// sequence starts there.
long decodeUtf8(std::string_view s, std::size_t& pos) {
    const std::size_t n = Utf8SequenceLength(s, pos);
    if (n == 0) return -1;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    long cp = byte(0) & kLeadBits[n];
    for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
    pos += n;
    return cp;
}

void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

[[noreturn]] void invalidUtf8(std::string_view s, std::size_t pos) {
    throw EncodingError("invalid UTF-8 at byte " + std::to_string(pos) + " (" +
                            hexByte(static_cast<unsigned char>(s[pos])) + ")",
                        pos);
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const auto continues = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    const std::size_t left = s.size() - at;
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continues(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !continues(at + 1) || !continues(at + 2)) return 0;
        if (lead == 0xE0 && byte(at + 1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && byte(at + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !continues(at + 1) || !continues(at + 2) || !continues(at + 3)) return 0;
        if (lead == 0xF0 && byte(at + 1) < 0x90) return 0;   // overlong
        if (lead == 0xF4 && byte(at + 1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

bool IsValidUtf8(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        // Runs of ASCII eight bytes at a time: most text inside the server
        // (markup, SQL, names) is.
        std::uint64_t word;
        while (i + 8 <= utf8.size() &&
               (std::memcpy(&word, utf8.data() + i, 8), (word & 0x8080808080808080ULL) == 0))
            i += 8;
        if (i >= utf8.size()) break;
        const std::size_t n = Utf8SequenceLength(utf8, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t start = pos;
        long cp = decodeUtf8(utf8, pos);
        if (cp < 0) invalidUtf8(utf8, start);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

namespace {

// Both directions of UTF-16 to UTF-8 differ only in what an unpaired
// surrogate does: raise, or stand as U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16, bool lenient) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        unsigned long c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (lenient) {
                c = 0xFFFD;
            } else {
                char buf[64];
                std::snprintf(buf, sizeof buf, "unpaired surrogate U+%04lX at UTF-16 unit %zu", c, i);
                throw EncodingError(buf, i);
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view utf16) { return utf16ToUtf8(utf16, false); }

std::string Utf16ToUtf8Lenient(std::u16string_view utf16) { return utf16ToUtf8(utf16, true); }

}  // namespace oriel::text
