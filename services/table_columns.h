// TableColumns: the columns of the table a SELECT statement reads, for
// marking which columns of an updatable packet belong to that table.
#pragma once

#include <string>
#include <string_view>

namespace oriel {

namespace db {
class Query;
}

// The table name as the statement gives it: the statement upper-cased
// (ASCII letters), cut after the first "FROM" and the one character after
// it, trimmed, up to the first blank. "FROM" counts wherever it stands, also
// inside a column name such as DEPFROM, and a line break is no blank: both
// give a name that is no table, and so no columns. Empty without "FROM".
std::string TableNameOf(std::string_view statement);

// The table's column names in column order, each followed by "," ("X,Y,Z,");
// empty when the table cannot be read or the name holds anything but
// identifier characters, dots and double quotes (it is put into statement
// text). With an empty `table` the table is
// TableNameOf(statement). Runs "SELECT * FROM <table> WHERE 1 = 0" on
// `query`, which keeps that statement and its empty result.
std::string TableColumns(db::Query& query, std::string_view statement, std::string_view table);

}  // namespace oriel
