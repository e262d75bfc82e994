#include "platform/db/outer_join.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "platform/db/sql_tokens.h"
#include "platform/text/ascii.h"

namespace oriel::db {
namespace {

using namespace oracle_sql;

struct FromItem {
    std::string text;  // as written, trimmed
    std::string ref;   // alias, or the table's own name; upper-cased unless quoted
};

std::string refKey(const Token& t) { return t.kind == Tok::QuotedIdent ? t.text : text::AsciiUpper(t.text); }

bool isClauseWord(const Token& t) {
    static const std::set<std::string> words = {"JOIN", "ON", "USING", "NATURAL", "CROSS", "LEFT", "RIGHT",
                                                "FULL", "INNER", "OUTER", "WHERE", "SELECT", "LATERAL"};
    return t.kind == Tok::Word && words.count(text::AsciiUpper(t.text)) > 0;
}

std::string trimmed(std::string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

class OuterJoinRewriter {
public:
    explicit OuterJoinRewriter(std::vector<Token> tokens) : t_(std::move(tokens)) {
        depth_.resize(t_.size());
        int d = 0;
        for (std::size_t i = 0; i < t_.size(); ++i) {
            if (isPunct(t_[i], ')')) --d;
            depth_[i] = d;
            if (isPunct(t_[i], '(')) ++d;
        }
    }

    std::optional<std::size_t> firstMark() const {
        for (std::size_t i = 0; i < t_.size(); ++i)
            if (t_[i].kind == Tok::OuterMark) return i;
        return std::nullopt;
    }

    // Rewrites the SELECT that owns the mark; nullopt when it cannot.
    std::optional<std::string> rewrite(std::size_t mark) {
        // The owning SELECT: the nearest one at the same paren level before the
        // mark, moving outwards through enclosing parentheses.
        std::size_t select = npos;
        int level = depth_[mark];
        for (std::size_t i = mark; i-- > 0;) {
            if (depth_[i] < level && isPunct(t_[i], '(')) {
                level = depth_[i];
                continue;
            }
            if (depth_[i] == level && isWord(t_[i], "SELECT")) {
                select = i;
                break;
            }
        }
        if (select == npos) return std::nullopt;
        const int d = depth_[select];
        auto atLevel = [&](std::size_t i) { return depth_[i] == d && !isPunct(t_[i], '(') ; };

        // The end of this SELECT: a closing parenthesis, ";", or a set operator.
        std::size_t end = t_.size();
        for (std::size_t i = select + 1; i < t_.size(); ++i) {
            // The parenthesis closing an enclosing group sits one level out.
            if (depth_[i] < d || (depth_[i] == d && isPunct(t_[i], ';'))) { end = i; break; }
            if (atLevel(i) && (isWord(t_[i], "UNION") || isWord(t_[i], "INTERSECT") || isWord(t_[i], "EXCEPT"))) {
                end = i;
                break;
            }
        }
        std::size_t from = npos, where = npos, whereEnd = end;
        for (std::size_t i = select + 1; i < end; ++i) {
            if (!atLevel(i) || t_[i].kind != Tok::Word) continue;
            std::string w = text::AsciiUpper(t_[i].text);
            if (from == npos) {
                if (w == "FROM") from = i;
            } else if (where == npos) {
                if (w == "WHERE") where = i;
            } else if (w == "GROUP" || w == "ORDER" || w == "HAVING" || w == "CONNECT" || w == "START" || w == "FOR" ||
                       w == "WINDOW" || w == "LIMIT" || w == "OFFSET" || w == "FETCH") {
                whereEnd = i;
                break;
            }
        }
        if (from == npos || where == npos || mark < where || mark >= whereEnd) return std::nullopt;

        auto items = fromItems(from + 1, where, d);
        if (!items) return std::nullopt;

        std::vector<std::pair<std::size_t, std::size_t>> conjuncts;
        if (!splitConjuncts(where + 1, whereEnd, d, conjuncts)) return std::nullopt;

        // Conditions with (+) join the table that carries the mark.
        struct Join {
            std::vector<std::string> conditions;
            std::set<std::size_t> needs;
        };
        std::vector<std::optional<Join>> joins(items->size());
        std::vector<std::string> remaining;
        for (auto [b, e] : conjuncts) {
            std::optional<std::size_t> optional;
            std::set<std::size_t> refs;
            bool marked = false;
            for (std::size_t i = b; i < e; ++i) {
                if (isWord(t_[i], "SELECT")) {
                    // A subquery inside the condition: its own marks are its own.
                    if (marked || containsMark(i, e)) return std::nullopt;
                    break;
                }
                if (t_[i].kind == Tok::OuterMark) {
                    auto item = qualifierOf(i, *items);
                    if (!item || (optional && *optional != *item)) return std::nullopt;
                    optional = item;
                    marked = true;
                }
                if (isPunct(t_[i], '.')) {
                    std::size_t q = prevSolid(t_, i);
                    std::size_t before = q == npos ? npos : prevSolid(t_, q);
                    if (q != npos && isName(t_[q]) && !(before != npos && isPunct(t_[before], '.'))) {
                        for (std::size_t k = 0; k < items->size(); ++k)
                            if ((*items)[k].ref == refKey(t_[q])) refs.insert(k);
                    }
                }
            }
            if (!marked) {
                remaining.push_back(trimmed(join(t_, b, e)));
                continue;
            }
            for (std::size_t i = b; i < e; ++i)
                if (isWord(t_[i], "OR")) return std::nullopt;
            std::string condition;
            for (std::size_t i = b; i < e; ++i)
                if (t_[i].kind != Tok::OuterMark) condition += t_[i].text;
            auto& j = joins[*optional];
            if (!j) j.emplace();
            j->conditions.push_back(trimmed(condition));
            refs.erase(*optional);
            j->needs.insert(refs.begin(), refs.end());
        }

        // Tables without (+) first, as a cross product filtered by WHERE as
        // before; each outer-joined table once every table it needs is there.
        std::string fromText;
        std::set<std::size_t> placed;
        for (std::size_t k = 0; k < items->size(); ++k) {
            if (joins[k]) continue;
            fromText += placed.empty() ? (*items)[k].text : " CROSS JOIN " + (*items)[k].text;
            placed.insert(k);
        }
        if (placed.empty()) return std::nullopt;
        for (bool progress = true; progress;) {
            progress = false;
            for (std::size_t k = 0; k < items->size(); ++k) {
                if (!joins[k] || placed.count(k)) continue;
                if (!std::includes(placed.begin(), placed.end(), joins[k]->needs.begin(), joins[k]->needs.end()))
                    continue;
                fromText += " LEFT JOIN " + (*items)[k].text + " ON ";
                for (std::size_t c = 0; c < joins[k]->conditions.size(); ++c)
                    fromText += (c ? " AND " : "") + joins[k]->conditions[c];
                placed.insert(k);
                progress = true;
            }
        }
        if (placed.size() != items->size()) return std::nullopt;

        std::string out = join(t_, 0, from) + t_[from].text + " " + fromText;
        if (!remaining.empty()) {
            out += " " + t_[where].text + " ";
            for (std::size_t c = 0; c < remaining.size(); ++c) out += (c ? " AND " : "") + remaining[c];
        }
        std::string tail = join(t_, whereEnd, t_.size());
        if (!tail.empty() && !isSpace(tail.front()) && tail.front() != ')' && tail.front() != ';') out += ' ';
        return out + tail;
    }

private:
    bool containsMark(std::size_t b, std::size_t e) const {
        for (std::size_t i = b; i < e; ++i)
            if (t_[i].kind == Tok::OuterMark) return true;
        return false;
    }

    // "t", "t a", "s.t a", "t AS a", "(SELECT ...) a", separated by commas.
    std::optional<std::vector<FromItem>> fromItems(std::size_t b, std::size_t e, int d) const {
        std::vector<FromItem> items;
        std::size_t start = b;
        for (std::size_t i = b; i <= e; ++i) {
            if (i < e && !(depth_[i] == d && isPunct(t_[i], ','))) continue;
            std::vector<std::size_t> solid;
            for (std::size_t k = start; k < i; ++k)
                if (t_[k].kind != Tok::Space && depth_[k] == d) solid.push_back(k);
            if (solid.empty()) return std::nullopt;
            for (auto k : solid)
                if (isClauseWord(t_[k]) || t_[k].kind == Tok::OuterMark) return std::nullopt;
            FromItem item;
            item.text = trimmed(join(t_, start, i));
            const Token& last = t_[solid.back()];
            bool subquery = isPunct(t_[solid.front()], '(');
            if (solid.size() >= 2 && isName(last) && !isPunct(t_[solid[solid.size() - 2]], '.')) {
                item.ref = refKey(last);  // alias
            } else if (!subquery && isName(last)) {
                item.ref = refKey(last);  // table name, last part of schema.table
            } else {
                return std::nullopt;
            }
            items.push_back(std::move(item));
            start = i + 1;
        }
        return items;
    }

    // AND-separated conditions at level d; a condition wholly in parentheses
    // is opened when it is itself a list of ANDs. False on a top-level OR.
    bool splitConjuncts(std::size_t b, std::size_t e, int d, std::vector<std::pair<std::size_t, std::size_t>>& out) const {
        std::size_t start = b;
        int caseDepth = 0;
        bool between = false;
        bool hasOr = false;
        std::vector<std::pair<std::size_t, std::size_t>> parts;
        for (std::size_t i = b; i < e; ++i) {
            if (depth_[i] != d || t_[i].kind != Tok::Word) continue;
            std::string w = text::AsciiUpper(t_[i].text);
            if (w == "CASE") ++caseDepth;
            else if (w == "END" && caseDepth > 0) --caseDepth;
            else if (caseDepth == 0 && w == "BETWEEN") between = true;
            else if (caseDepth == 0 && w == "OR") hasOr = true;
            else if (caseDepth == 0 && w == "AND") {
                if (between) { between = false; continue; }
                parts.emplace_back(start, i);
                start = i + 1;
            }
        }
        parts.emplace_back(start, e);
        if (hasOr) {
            // One disjunction: fine as long as no (+) is involved.
            if (containsMark(b, e)) return false;
            out.emplace_back(b, e);
            return true;
        }
        for (auto [pb, pe] : parts) {
            std::size_t first = pb, last = pe;
            while (first < last && t_[first].kind == Tok::Space) ++first;
            while (last > first && t_[last - 1].kind == Tok::Space) --last;
            if (first == last) return false;
            bool wrapped = isPunct(t_[first], '(') && isPunct(t_[last - 1], ')') && closes(first) == last - 1 &&
                           !(nextSolid(t_, first) != npos && isWord(t_[nextSolid(t_, first)], "SELECT"));
            if (wrapped && containsMark(first, last)) {
                if (!splitConjuncts(first + 1, last - 1, d + 1, out)) return false;
            } else {
                out.emplace_back(pb, pe);
            }
        }
        return true;
    }

    std::size_t closes(std::size_t open) const {
        for (std::size_t i = open + 1; i < t_.size(); ++i)
            if (depth_[i] == depth_[open] && isPunct(t_[i], ')')) return i;
        return npos;
    }

    // The FROM item whose column carries the mark: "q.col(+)".
    std::optional<std::size_t> qualifierOf(std::size_t mark, const std::vector<FromItem>& items) const {
        std::size_t col = prevSolid(t_, mark);
        if (col == npos || !isName(t_[col])) return std::nullopt;
        std::size_t dot = prevSolid(t_, col);
        if (dot == npos || !isPunct(t_[dot], '.')) return std::nullopt;
        std::size_t q = prevSolid(t_, dot);
        if (q == npos || !isName(t_[q])) return std::nullopt;
        for (std::size_t k = 0; k < items.size(); ++k)
            if (items[k].ref == refKey(t_[q])) return k;
        return std::nullopt;
    }

    std::vector<Token> t_;
    std::vector<int> depth_;
};

}  // namespace

std::string rewriteOuterJoins(std::string text) {
    const std::string original = text;
    for (int guard = 0; guard < 64; ++guard) {
        OuterJoinRewriter rewriter(tokenize(text));
        auto mark = rewriter.firstMark();
        if (!mark) return text;
        auto rewritten = rewriter.rewrite(*mark);
        if (!rewritten) return original;
        text = std::move(*rewritten);
    }
    return original;
}

}  // namespace oriel::db
