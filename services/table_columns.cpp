#include "services/table_columns.h"

#include "platform/db/query.h"
#include "server/module/statement_steps.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

// Only a name made of identifier characters is put into the statement: the
// name comes from client text, and anything else names no table anyway.
bool plausibleTableName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '$' || c == '#' || c == '.' || c == '"' || u >= 0x80;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string TableNameOf(std::string_view statement) {
    const std::string upper = AsciiUpper(statement);
    const std::size_t from = upper.find("FROM");
    if (from == std::string::npos) return {};
    std::string_view rest = std::string_view(upper).substr(std::min(upper.size(), from + 5));
    rest = TrimBlanksAndControls(rest);
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string TableColumns(db::Query& query, std::string_view statement, std::string_view table) {
    const std::string name = table.empty() ? TableNameOf(statement) : std::string(table);
    std::string columns;
    if (!plausibleTableName(name)) return columns;
    try {
        SetStatement(query, "SELECT * FROM " + name + " WHERE 1 = 0");
        query.open();
        if (query.active())
            for (const db::Field& field : query.fields()) columns += field.name() + ",";
    } catch (const std::exception&) {
        columns.clear();
    }
    return columns;
}

}  // namespace oriel
