#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/text/encoding.h"

namespace oriel::text {
namespace {

// One converter per thread and direction; iconv_t is not thread-safe.
class Converter {
public:
    Converter(const char* to, const char* from) {
        handle_ = iconv_open(to, from);
        if (handle_ == reinterpret_cast<iconv_t>(-1) && std::string(to) == "CP936")
            handle_ = iconv_open("GBK", from);
        else if (handle_ == reinterpret_cast<iconv_t>(-1) && std::string(from) == "CP936")
            handle_ = iconv_open(to, "GBK");
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() { iconv_close(handle_); }

    // Converts all of `in`; on failure returns false and sets `failedAt`.
    bool run(std::string_view in, std::string& out, std::size_t& failedAt) {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        out.clear();
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char buffer[4096];
        while (srcLeft > 0) {
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            std::size_t rc = iconv(handle_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer, dst - buffer);
            if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
                failedAt = in.size() - srcLeft;
                return false;
            }
            // glibc reports an irreversible conversion as a count; there
            // should be none between GBK and Unicode, but never accept one.
            if (rc != static_cast<std::size_t>(-1) && rc > 0) {
                failedAt = in.size() - srcLeft;
                return false;
            }
        }
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        iconv(handle_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buffer, dst - buffer);
        return true;
    }

private:
    iconv_t handle_;
};

std::string describeUtf8At(std::string_view s, std::size_t pos) {
    // The validity check ran first, so a whole character starts here.
    std::u16string one = Utf8ToUtf16(s.substr(pos, 4).substr(0, [&] {
        unsigned char lead = static_cast<unsigned char>(s[pos]);
        return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }()));
    unsigned long cp = one[0];
    if (one.size() == 2) cp = 0x10000 + ((cp - 0xD800) << 10) + (one[1] - 0xDC00);
    char buf[32];
    std::snprintf(buf, sizeof buf, "U+%04lX", cp);
    return buf;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    if (!IsValidUtf8(utf8)) Utf8ToUtf16(utf8);  // raises with the offset
    thread_local Converter converter("CP936", "UTF-8");
    std::string out;
    std::size_t failedAt = 0;
    if (!converter.run(utf8, out, failedAt))
        throw EncodingError("character " + describeUtf8At(utf8, failedAt) + " at byte " +
                                std::to_string(failedAt) + " cannot be written in GBK",
                            failedAt);
    return out;
}

std::string GbkToUtf8(std::string_view gbk) {
    thread_local Converter converter("UTF-8", "CP936");
    std::string out;
    std::size_t failedAt = 0;
    if (!converter.run(gbk, out, failedAt)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "invalid GBK at byte %zu (0x%02X)", failedAt,
                      static_cast<unsigned char>(gbk[failedAt]));
        throw EncodingError(buf, failedAt);
    }
    return out;
}

}  // namespace oriel::text
