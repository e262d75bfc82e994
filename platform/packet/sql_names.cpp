#include "platform/packet/sql_names.h"

#include "platform/packet/packet.h"

#include <cctype>
#include <vector>

namespace oriel::packet {
namespace {

bool identStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool identChar(unsigned char c) { return identStart(c) || std::isdigit(c) || c == '$' || c == '#'; }

struct Token {
    enum Kind { Word, Quoted, Punct } kind;
    std::string text;
};

// Words, quoted identifiers and single punctuation characters; strings and
// comments are dropped.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const auto end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else if (c == '\'') {
            for (++i; i < s.size(); ++i)
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') ++i;
                    else break;
                }
            ++i;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < s.size(); ++j)
                if (s[j] == '"') {
                    if (j + 1 < s.size() && s[j + 1] == '"') ++j;
                    else break;
                }
            out.push_back({Token::Quoted, std::string(s.substr(i, j + 1 - i))});
            i = j + 1;
        } else if (identChar(c)) {
            std::size_t j = i;
            while (j < s.size() && identChar(static_cast<unsigned char>(s[j]))) ++j;
            out.push_back({Token::Word, std::string(s.substr(i, j - i))});
            i = j;
        } else {
            out.push_back({Token::Punct, std::string(1, static_cast<char>(c))});
            ++i;
        }
    }
    return out;
}

bool validQuoted(std::string_view part) {
    if (part.size() < 3 || part.front() != '"' || part.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < part.size(); ++i) {
        if (part[i] == '\0') return false;
        if (part[i] == '"') {
            if (i + 2 < part.size() && part[i + 1] == '"') ++i;
            else return false;
        }
    }
    return true;
}

bool validPlain(std::string_view part) {
    if (part.empty() || !identStart(static_cast<unsigned char>(part[0]))) return false;
    for (char c : part)
        if (!identChar(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::optional<std::string> firstTableAfterFrom(std::string_view sql) {
    const auto tokens = tokenize(sql);
    int depth = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Token::Punct) {
            if (t.text == "(") ++depth;
            else if (t.text == ")") --depth;
            continue;
        }
        if (depth != 0 || t.kind != Token::Word || !equalsIgnoreCase(t.text, "FROM")) continue;
        // name [. name ...]
        std::string name;
        std::size_t j = i + 1;
        while (j < tokens.size() && tokens[j].kind != Token::Punct) {
            name += tokens[j].text;
            if (j + 2 < tokens.size() && tokens[j + 1].kind == Token::Punct && tokens[j + 1].text == "." &&
                tokens[j + 2].kind != Token::Punct) {
                name += '.';
                j += 2;
            } else {
                break;
            }
        }
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::string tableIdentifier(std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (true) {
        std::size_t end;
        if (i < name.size() && name[i] == '"') {
            end = i + 1;
            while (end < name.size() && !(name[end] == '"' && (end + 1 >= name.size() || name[end + 1] != '"'))) {
                end += name[end] == '"' ? 2 : 1;
            }
            ++end;
        } else {
            end = name.find('.', i);
            if (end == std::string_view::npos) end = name.size();
        }
        const auto part = name.substr(i, end - i);
        if (!validPlain(part) && !validQuoted(part))
            throw PacketError("invalid table name '" + std::string(name) + "'");
        out += part;
        if (end >= name.size()) break;
        if (name[end] != '.') throw PacketError("invalid table name '" + std::string(name) + "'");
        out += '.';
        i = end + 1;
    }
    return out;
}

std::string columnIdentifier(std::string_view fieldName) {
    if (fieldName.empty() || fieldName.find('\0') != std::string_view::npos)
        throw PacketError("invalid column name '" + std::string(fieldName) + "'");
    bool hasLower = false;
    for (char c : fieldName)
        if (c >= 'a' && c <= 'z') hasLower = true;
    std::string out = "\"";
    for (char c : fieldName) {
        if (c == '"') out += '"';
        out += !hasLower && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    out += '"';
    return out;
}

}  // namespace oriel::packet
