// libFuzzer target: the Oracle dialect rewriter. Any text rewrites without
// fault, and no text literal is touched: every literal of the statement (but
// the empty one, which may become NULL) is found in the rewritten text as
// often as it was written. Quoted names and comments are only stepped over:
// a quoted sequence name goes into the literal of nextval(...), and comments
// count as blanks, which a rewritten construct may drop.
#include "platform/db/oracle_dialect.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> untouchable(std::string_view sql) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        std::size_t end = i + 1;
        if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote inside stands for one and does not close.
            while (true) {
                end = sql.find(c, end);
                if (end == std::string_view::npos) {
                    // Unterminated (the server refuses it): its trailing
                    // blanks may go with the statement's.
                    end = sql.size();
                    while (end > i + 1 && static_cast<unsigned char>(sql[end - 1]) <= ' ') --end;
                    break;
                }
                if (end + 1 < sql.size() && sql[end + 1] == c) {
                    end += 2;
                    continue;
                }
                ++end;
                break;
            }
        } else if (sql.substr(i, 2) == "--") {
            end = sql.find('\n', i);
            end = end == std::string_view::npos ? sql.size() : end;
        } else if (sql.substr(i, 2) == "/*") {
            end = sql.find("*/", i + 2);
            end = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            ++i;
            continue;
        }
        std::string_view piece = sql.substr(i, end - i);
        if (c == '\'' && piece != "''") pieces.push_back(piece);
        i = end;
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    const std::string out = oriel::db::translateOracleSql(sql);
    // The (+) rewrite moves conditions from WHERE into ON, so literals are
    // counted, not placed: each must be there at least as often as written.
    std::map<std::string_view, std::size_t> wanted;
    for (std::string_view piece : untouchable(sql)) ++wanted[piece];
    for (const auto& [piece, times] : wanted) {
        std::size_t found = 0;
        for (std::size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at + piece.size()))
            ++found;
        if (found < times) std::abort();
    }
    (void)oriel::db::translateOracleSql(out);
    return 0;
}
