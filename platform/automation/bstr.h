// BSTR: UTF-16 text preceded by its length in bytes (4 bytes) and followed by
// a 16-bit terminator; the pointer addresses the first character. A null
// BSTR and an empty one both mean "".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oriel {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using UINT = std::uint32_t;

// Copies a terminated string; null gives null.
BSTR SysAllocString(const OLECHAR* text);
// Copies `length` characters (may contain NULs); null text gives `length`
// zero characters. Null on allocation failure.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `length` bytes, copied from `bytes` when not null.
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
void SysFreeString(BSTR text);
// A copy of the whole text, embedded NULs included; null gives null, and so
// does an allocation failure (a caller tells them apart by its argument).
BSTR SysCopyString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
// Frees *target and replaces it by a copy of text; false (and *target
// unchanged) on allocation failure.
bool SysReAllocString(BSTR* target, const OLECHAR* text);
bool SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);

// The characters of a BSTR; null reads as "".
inline std::u16string_view BstrView(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

// Owning BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view utf8);   // throws text::EncodingError on invalid UTF-8
    explicit Bstr(const char* utf8) : Bstr(std::string_view(utf8 ? utf8 : "")) {}
    explicit Bstr(const std::string& utf8) : Bstr(std::string_view(utf8)) {}
    explicit Bstr(std::u16string_view utf16);
    Bstr(const Bstr& other) : Bstr(copyOf(other.text_)) {}
    Bstr(Bstr&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
    Bstr& operator=(const Bstr& other);
    Bstr& operator=(Bstr&& other) noexcept;
    ~Bstr() { SysFreeString(text_); }

    // Takes ownership of a BSTR.
    static Bstr attach(BSTR text);
    // A copy of a BSTR owned by someone else.
    static Bstr copyOf(BSTR text);
    // Gives up ownership.
    BSTR detach();
    // Frees the current text and returns the slot for an out parameter.
    BSTR* out();

    BSTR get() const { return text_; }
    bool isNull() const { return text_ == nullptr; }
    UINT length() const { return SysStringLen(text_); }
    bool empty() const { return length() == 0; }

    std::u16string_view view() const { return BstrView(text_); }
    std::u16string toUtf16() const { return std::u16string(view()); }
    std::string toUtf8() const;   // throws text::EncodingError on unpaired surrogates

    friend bool operator==(const Bstr& a, const Bstr& b) { return a.view() == b.view(); }

private:
    BSTR text_ = nullptr;
};

}  // namespace oriel
