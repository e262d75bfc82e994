#include "platform/packet/xml_name.h"

namespace oriel::packet {
namespace {

bool isNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "_x" + four hex digits + "_" inside a name would read as an escape.
bool looksLikeEscape(std::string_view s, std::size_t i) {
    return s.size() - i >= 7 && s[i] == '_' && s[i + 1] == 'x' && isHex(s[i + 2]) &&
           isHex(s[i + 3]) && isHex(s[i + 4]) && isHex(s[i + 5]) && s[i + 6] == '_';
}

void appendEscape(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out += "_x00";
    out += hex[c >> 4];
    out += hex[c & 15];
    out += '_';
}

}  // namespace

bool isXmlName(std::string_view name) {
    if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!isNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string xmlNameFor(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool ok = i == 0 ? isNameStart(c) : isNameChar(c);
        if (!ok || (c == '_' && looksLikeEscape(name, i)))
            appendEscape(out, c);
        else
            out += static_cast<char>(c);
    }
    if (out == kRowStateAttr || out == kRowNullsAttr) {
        std::string escaped;
        appendEscape(escaped, static_cast<unsigned char>(out[0]));
        return escaped + out.substr(1);
    }
    return out;
}

}  // namespace oriel::packet
