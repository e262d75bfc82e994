#include "platform/db/sql_markers.h"

namespace oriel::db {
namespace {

bool isNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

bool isIdentifierChar(unsigned char c) { return isNameChar(c) || c == '$'; }

}  // namespace

MarkedSql parseParameterMarkers(std::string_view sql) {
    MarkedSql out;
    out.text.reserve(sql.size() + 8);
    std::size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote inside closes and reopens, which copies alike.
            std::size_t close = sql.find(c, i + 1);
            std::size_t end = close == std::string_view::npos ? sql.size() : close + 1;
            out.text.append(sql.substr(i, end - i));
            i = end;
        } else if (c == ':') {
            if (i + 1 < sql.size() && sql[i + 1] == ':') {
                out.text += ':';
                i += 2;
            } else if (i + 1 < sql.size() && isNameChar(static_cast<unsigned char>(sql[i + 1]))) {
                std::size_t end = i + 1;
                while (end < sql.size() && isNameChar(static_cast<unsigned char>(sql[end]))) ++end;
                out.names.emplace_back(sql.substr(i + 1, end - i - 1));
                // "x:A" must not become the identifier "x$1".
                if (!out.text.empty() && isIdentifierChar(static_cast<unsigned char>(out.text.back()))) out.text += ' ';
                out.text += '$';
                out.text += std::to_string(out.names.size());
                i = end;
            } else {
                out.text += ':';
                ++i;
            }
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}

}  // namespace oriel::db
