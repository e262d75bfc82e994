#include "platform/automation/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/text/encoding.h"

namespace oriel {
namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Room for the prefix, `bytes` of text and a 16-bit terminator (two more
// bytes when the byte count is odd, so the terminator stays whole).
BSTR allocateBytes(const void* source, UINT bytes) {
    if (bytes > std::numeric_limits<UINT>::max() - kPrefix - 4) return nullptr;
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + 3));
    if (!block) return nullptr;
    std::uint32_t length = bytes;
    std::memcpy(block, &length, kPrefix);
    char* text = block + kPrefix;
    if (source)
        std::memcpy(text, source, bytes);
    else
        std::memset(text, 0, bytes);
    text[bytes] = text[bytes + 1] = text[bytes + 2] = 0;
    return reinterpret_cast<BSTR>(text);
}

std::size_t terminatedLength(const OLECHAR* text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(terminatedLength(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (length > std::numeric_limits<UINT>::max() / 2) return nullptr;
    return allocateBytes(text, length * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return allocateBytes(bytes, length); }

BSTR SysCopyString(BSTR text) {
    return text ? SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text)) : nullptr;
}

void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<char*>(text) - kPrefix);
}

UINT SysStringByteLen(BSTR text) {
    if (!text) return 0;
    std::uint32_t length;
    std::memcpy(&length, reinterpret_cast<char*>(text) - kPrefix, kPrefix);
    return length;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / 2; }

bool SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
    if (!target) return false;
    // Copy first: text may point into *target.
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh) return false;
    SysFreeString(*target);
    *target = fresh;
    return true;
}

bool SysReAllocString(BSTR* target, const OLECHAR* text) {
    if (!target) return false;
    if (!text) {
        SysFreeString(*target);
        *target = nullptr;
        return true;
    }
    return SysReAllocStringLen(target, text, static_cast<UINT>(terminatedLength(text)));
}

Bstr::Bstr(std::string_view utf8) : Bstr(std::u16string_view(text::Utf8ToUtf16(utf8))) {}

Bstr::Bstr(std::u16string_view utf16) {
    if (utf16.size() > std::numeric_limits<UINT>::max() / 2) throw std::bad_alloc();
    text_ = SysAllocStringLen(utf16.data(), static_cast<UINT>(utf16.size()));
    if (!text_) throw std::bad_alloc();
}

Bstr& Bstr::operator=(const Bstr& other) {
    if (this != &other) {
        Bstr copy(other);
        std::swap(text_, copy.text_);
    }
    return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
    if (this != &other) {
        SysFreeString(text_);
        text_ = other.text_;
        other.text_ = nullptr;
    }
    return *this;
}

Bstr Bstr::attach(BSTR text) {
    Bstr b;
    b.text_ = text;
    return b;
}

Bstr Bstr::copyOf(BSTR text) {
    Bstr b;
    b.text_ = SysCopyString(text);
    if (text && !b.text_) throw std::bad_alloc();
    return b;
}

BSTR Bstr::detach() {
    BSTR t = text_;
    text_ = nullptr;
    return t;
}

BSTR* Bstr::out() {
    SysFreeString(text_);
    text_ = nullptr;
    return &text_;
}

std::string Bstr::toUtf8() const { return text::Utf16ToUtf8(view()); }

}  // namespace oriel
