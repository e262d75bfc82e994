// Table and column names in the statements the provider generates. Values
// are always bound; names are checked and quoted, never taken as SQL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oriel::packet {

// The first table after FROM at the top level of a SELECT, as written
// ("PATIENT", "oriel.PATIENT", "\"Mixed\""); nullopt when there is none or a
// subquery stands there. Quotes, comments and nested parentheses are skipped.
std::optional<std::string> firstTableAfterFrom(std::string_view sql);

// A table name as SQL: each dotted part a plain identifier (kept as written,
// so the server folds it as in the SELECT) or a double-quoted one. PacketError
// "invalid table name" for anything else.
std::string tableIdentifier(std::string_view name);

// A field name as a quoted column identifier. Names come upper-cased from
// unquoted (lower-case) columns, so a name without lower-case letters stands
// for its lower-case column; any other name is the column as written.
std::string columnIdentifier(std::string_view fieldName);

}  // namespace oriel::packet
