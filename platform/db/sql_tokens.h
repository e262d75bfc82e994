// Internal to the database layer: Oracle SQL as tokens, for the dialect
// rewrites (oracle_dialect.cpp, outer_join.cpp). Joining the tokens of a
// statement gives its text back byte for byte; quotes and comments are
// single tokens, so nothing inside them is ever rewritten.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::db::oracle_sql {

enum class Tok { Space, Word, QuotedIdent, String, Number, Param, OuterMark, Punct };

struct Token {
    Tok kind;
    std::string text;
};

bool isSpace(char c);
// Blanks and comments are Space tokens; "(+)" (blanks allowed inside) is
// one OuterMark token.
std::vector<Token> tokenize(std::string_view s);
// The text of tokens [from, to).
std::string join(const std::vector<Token>& tokens, std::size_t from, std::size_t to);

// A word, letters compared without regard to case.
bool isWord(const Token& t, std::string_view word);
bool isPunct(const Token& t, char c);
bool isName(const Token& t);

// Index of the nearest non-blank token before / after i, or npos.
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);
std::size_t prevSolid(const std::vector<Token>& t, std::size_t i);
std::size_t nextSolid(const std::vector<Token>& t, std::size_t i);

}  // namespace oriel::db::oracle_sql
