#include "platform/db/oracle_dialect.h"

#include <vector>

#include "platform/db/outer_join.h"
#include "platform/db/sql_tokens.h"
#include "platform/text/ascii.h"

namespace oriel::db {
namespace {

using namespace oracle_sql;

// Oracle's SYSDATE: the clock when the statement began, local time, whole
// seconds, typed as orafce's date so that date arithmetic counts in days.
constexpr std::string_view kSysdate = "(date_trunc('second', statement_timestamp())::timestamp::oracle.date)";

// The name as a regclass literal inside nextval('...').
std::string sequenceLiteral(const std::vector<const Token*>& parts) {
    std::string name;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) name += '.';
        name += parts[i]->text;
    }
    std::string out = "'";
    for (char c : name) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Where Oracle's null behaves as an empty string and PostgreSQL's would not:
// beside || (Oracle skips null operands, PostgreSQL's result would be null)
// and as an argument of REPLACE (Oracle removes the text, PostgreSQL's
// replace() would give null). There '' keeps meaning the empty string.
// SYSDATE standing alone as an item of a select list ("SELECT a, SYSDATE
// FROM ..."): Oracle names that column SYSDATE, and callers read it by that
// name, so its replacement gets the alias.
bool isBareSelectItem(const std::vector<Token>& t, std::size_t i) {
    std::size_t next = nextSolid(t, i);
    if (next != npos && !isPunct(t[next], ',') && !isPunct(t[next], ')') && !isWord(t[next], "FROM")) return false;
    int depth = 0;
    for (std::size_t k = i; k-- > 0;) {
        if (isPunct(t[k], ')')) ++depth;
        else if (isPunct(t[k], '(') && depth-- == 0) return false;  // an argument of a call
        else if (depth == 0 && isWord(t[k], "SELECT")) {
            std::size_t prev = prevSolid(t, i);
            return isPunct(t[prev], ',') || prev == k || isWord(t[prev], "DISTINCT");
        } else if (depth == 0 && t[k].kind == Tok::Word && !isWord(t[k], "DISTINCT") &&
                   (isWord(t[k], "FROM") || isWord(t[k], "WHERE") || isWord(t[k], "SET") || isWord(t[k], "VALUES")))
            return false;
    }
    return false;
}

bool emptyStringActsAsEmpty(const std::vector<Token>& t, std::size_t i) {
    std::size_t p = prevSolid(t, i), n = nextSolid(t, i);
    if (p != npos && p > 0 && isPunct(t[p], '|') && isPunct(t[p - 1], '|')) return true;
    if (n != npos && n + 1 < t.size() && isPunct(t[n], '|') && isPunct(t[n + 1], '|')) return true;
    int depth = 0;
    for (std::size_t k = i; k-- > 0;) {
        if (isPunct(t[k], ')')) ++depth;
        else if (isPunct(t[k], '(') && depth-- == 0) {
            std::size_t f = prevSolid(t, k);
            return f != npos && isWord(t[f], "REPLACE");
        }
    }
    return false;
}

void rewriteSimple(std::vector<Token>& t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        Token& tok = t[i];
        if (tok.kind == Tok::String) {
            // '' alone is Oracle's null; E'' or N'' carry a prefix and stay.
            if (tok.text == "''" && !(i > 0 && t[i - 1].kind == Tok::Word) &&
                !(i + 1 < t.size() && t[i + 1].kind == Tok::String) && !emptyStringActsAsEmpty(t, i))
                tok.text = "NULL";
            continue;
        }
        if (tok.kind != Tok::Word) continue;
        std::size_t prev = prevSolid(t, i);
        std::size_t next = nextSolid(t, i);
        bool afterDot = prev != npos && isPunct(t[prev], '.');
        bool beforeParen = next != npos && isPunct(t[next], '(');
        std::string w = text::AsciiUpper(tok.text);
        if (w == "SYSDATE" && !afterDot && !beforeParen) {
            tok.text = std::string(kSysdate);
            if (isBareSelectItem(t, i)) tok.text += " AS SYSDATE";
        } else if ((w == "NEXTVAL" || w == "CURRVAL") && afterDot && !beforeParen) {
            // [schema .] sequence . NEXTVAL
            std::vector<std::size_t> nameTokens;
            std::size_t p = prevSolid(t, prev);
            if (p == npos || !isName(t[p])) continue;
            nameTokens.push_back(p);
            std::size_t dot = prevSolid(t, p);
            if (dot != npos && isPunct(t[dot], '.')) {
                std::size_t schema = prevSolid(t, dot);
                if (schema != npos && isName(t[schema])) nameTokens.insert(nameTokens.begin(), schema);
                else continue;
            }
            std::vector<const Token*> parts;
            for (auto k : nameTokens) parts.push_back(&t[k]);
            std::string call = (w == "NEXTVAL" ? "nextval(" : "currval(") + sequenceLiteral(parts) + ")";
            for (std::size_t k = nameTokens.front(); k < i; ++k) t[k].text.clear();
            tok.text = call;
        } else if ((w == "NLS_UPPER" || w == "NLS_LOWER") && !afterDot && beforeParen) {
            tok.text = w == "NLS_UPPER" ? "upper" : "lower";
        } else if (w == "MINUS" && !afterDot && !beforeParen) {
            tok.text = "EXCEPT";
        }
    }
}

}  // namespace

std::string translateOracleSql(std::string_view sql) {
    auto tokens = tokenize(sql);
    rewriteSimple(tokens);
    bool marks = false;
    for (const auto& t : tokens) marks = marks || t.kind == Tok::OuterMark;
    std::string text = join(tokens, 0, tokens.size());
    return marks ? rewriteOuterJoins(std::move(text)) : text;
}

}  // namespace oriel::db
