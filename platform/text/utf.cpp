#include "platform/text/encoding.h"

#include <cstdio>

namespace oriel::text {
namespace {

std::string hexByte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

// Decodes one code point at `pos`; -1 when the sequence is invalid (overlong,
// surrogate, beyond U+10FFFF, truncated or a stray continuation byte).
long decodeUtf8(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int extra;
    long cp;
    long min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    if (pos + extra >= s.size()) return -1;
    for (int i = 1; i <= extra; ++i) {
        unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    pos += extra + 1;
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

bool IsValidUtf8(std::string_view utf8) {
    std::size_t pos = 0;
    while (pos < utf8.size())
        if (decodeUtf8(utf8, pos) < 0) return false;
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
