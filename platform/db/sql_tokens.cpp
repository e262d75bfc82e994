#include "platform/db/sql_tokens.h"

#include "platform/text/ascii.h"

namespace oriel::db::oracle_sql {
namespace {

bool isWordStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool isWordChar(unsigned char c) { return isWordStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '#'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto push = [&](Tok kind, std::size_t end) {
        out.push_back({kind, std::string(s.substr(i, end - i))});
        i = end;
    };
    while (i < s.size()) {
        char c = s[i];
        std::size_t j = i + 1;
        if (isSpace(c)) {
            while (j < s.size() && isSpace(s[j])) ++j;
            push(Tok::Space, j);
        } else if (c == '-' && j < s.size() && s[j] == '-') {
            while (j < s.size() && s[j] != '\n') ++j;
            push(Tok::Space, j);
        } else if (c == '/' && j < s.size() && s[j] == '*') {
            std::size_t close = s.find("*/", j + 1);
            push(Tok::Space, close == std::string_view::npos ? s.size() : close + 2);
        } else if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote continues the literal.
            for (;;) {
                std::size_t close = s.find(c, j);
                if (close == std::string_view::npos) { j = s.size(); break; }
                j = close + 1;
                if (j < s.size() && s[j] == c) { ++j; continue; }
                break;
            }
            push(c == '\'' ? Tok::String : Tok::QuotedIdent, j);
        } else if (isWordStart(static_cast<unsigned char>(c))) {
            while (j < s.size() && isWordChar(static_cast<unsigned char>(s[j]))) ++j;
            push(Tok::Word, j);
        } else if (isDigit(c) || (c == '.' && j < s.size() && isDigit(s[j]))) {
            while (j < s.size() && (isDigit(s[j]) || s[j] == '.')) ++j;
            if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && isDigit(s[k])) {
                    j = k;
                    while (j < s.size() && isDigit(s[j])) ++j;
                }
            }
            push(Tok::Number, j);
        } else if (c == '$' && j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) ++j;
            push(Tok::Param, j);
        } else if (c == '(') {
            // "(+)", blanks allowed inside.
            std::size_t k = j;
            while (k < s.size() && isSpace(s[k])) ++k;
            if (k < s.size() && s[k] == '+') {
                ++k;
                while (k < s.size() && isSpace(s[k])) ++k;
                if (k < s.size() && s[k] == ')') {
                    push(Tok::OuterMark, k + 1);
                    continue;
                }
            }
            push(Tok::Punct, j);
        } else {
            push(Tok::Punct, j);
        }
    }
    return out;
}

std::string join(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < tokens.size(); ++i) out += tokens[i].text;
    return out;
}

bool isWord(const Token& t, std::string_view word) {
    return t.kind == Tok::Word && text::EqualsIgnoringAsciiCase(t.text, word);
}
bool isPunct(const Token& t, char c) { return t.kind == Tok::Punct && t.text.size() == 1 && t.text[0] == c; }
bool isName(const Token& t) { return t.kind == Tok::Word || t.kind == Tok::QuotedIdent; }

std::size_t prevSolid(const std::vector<Token>& t, std::size_t i) {
    while (i > 0) {
        --i;
        if (t[i].kind != Tok::Space) return i;
    }
    return npos;
}
std::size_t nextSolid(const std::vector<Token>& t, std::size_t i) {
    for (++i; i < t.size(); ++i)
        if (t[i].kind != Tok::Space) return i;
    return npos;
}

}  // namespace oriel::db::oracle_sql
