#include "host/json_text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/text/encoding.h"

namespace oriel::host {
namespace {

using nlohmann::json;

// 0: copied as it is; 1: escaped; 2: the lead byte of a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
}();

// False (with `out` as it was) when the text is not UTF-8: the library's
// replacement rules then apply.
bool appendEscaped(std::string_view s, std::string& out) {
    const std::size_t mark = out.size();
    // Room for a long string and its escapes (markup quotes its attributes)
    // up front, instead of growing by doubling through a packet's megabytes.
    if (s.size() > 4096 && out.capacity() - out.size() < s.size() + s.size() / 4)
        out.reserve(out.size() + s.size() + s.size() / 4 + 256);
    out += '"';
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        const std::uint8_t cls = kByteClass[static_cast<unsigned char>(s[i])];
        if (cls == 0) {
            ++i;
            continue;
        }
        if (cls == 2) {
            const std::size_t n = text::Utf8SequenceLength(s, i);
            if (n == 0) {
                out.resize(mark);
                return false;
            }
            i += n;
            continue;
        }
        out.append(s.data() + start, i - start);
        const char c = s[i];
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char u[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
                out.append(u, sizeof u);
            }
        }
        start = ++i;
    }
    out.append(s.data() + start, s.size() - start);
    out += '"';
    return true;
}

std::string libraryText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void appendString(std::string_view s, std::string& out) {
    if (!appendEscaped(s, out)) out += libraryText(json(std::string(s)));
}

}  // namespace

void appendJsonString(std::string_view text, std::string& out) { appendString(text, out); }

void appendEscapedUtf8(std::string_view s, std::string& out) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (kByteClass[static_cast<unsigned char>(s[i])] != 1) continue;
        out.append(s.data() + start, i - start);
        const char c = s[i];
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char u[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
                out.append(u, sizeof u);
            }
        }
        start = i + 1;
    }
    out.append(s.data() + start, s.size() - start);
}

void appendJsonNumber(double value, std::string& out) { out += libraryText(json(value)); }

void appendJsonText(const json& value, std::string& out) {
    switch (value.type()) {
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                appendString(it.key(), out);
                out += ':';
                appendJsonText(it.value(), out);
            }
            out += '}';
            break;
        }
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                appendJsonText(item, out);
            }
            out += ']';
            break;
        }
        case json::value_t::string: appendString(value.get_ref<const std::string&>(), out); break;
        default: out += libraryText(value); break;  // numbers, booleans, null, binary
    }
}

std::string jsonText(const json& value) {
    std::string out;
    appendJsonText(value, out);
    return out;
}

}  // namespace oriel::host
