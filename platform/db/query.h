// A query component (`qryTmp`, `qryUpdate`, ...): statement text as lines,
// parameters derived from its markers, open for rows or execSql for none.
//
//   q.close(); q.sql().clear(); q.sql().add("SELECT NAME FROM STAFF WHERE ID = :ID");
//   q.paramByName("ID").setValue(12);
//   q.open();
//   for (q.first(); !q.eof(); q.next()) use(q.fieldByName("NAME").asString());
//
// Changing the text closes the query and re-derives the parameter list
// (sql_markers.h): a name that was in the list keeps its value, the others
// start null; clearing the text empties the list. Before it is sent the text
// is rewritten from Oracle's dialect (oracle_dialect.h); both steps run once
// per text, not per execution. Statements without rows given to open() run,
// then fail with "CommandText does not return a result set", as the platform
// does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/dataset.h"

namespace oriel::db {

class Query;

// The statement lines of a query.
class SqlText {
public:
    void clear();
    void add(std::string_view line);
    // Replaces all lines by the text (split at line breaks).
    void setText(std::string_view text);
    // Lines joined by "\n".
    std::string text() const;
    const std::vector<std::string>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }

private:
    friend class Query;
    explicit SqlText(Query& owner) : owner_(owner) {}
    Query& owner_;
    std::vector<std::string> lines_;
};

class Query : public Dataset {
public:
    explicit Query(Connection& connection, std::string name = "Query");

    SqlText& sql() { return sql_; }
    const SqlText& sql() const { return sql_; }
    // sql().setText(text).
    void setSql(std::string_view text) { sql_.setText(text); }

    // Parameters of the current text (derived on first use after a change).
    Parameters& params() override;

    void open();
    // Runs a statement that returns no rows; returns rowsAffected().
    std::int64_t execSql();
    std::int64_t rowsAffected() const { return rowsAffected_; }

    // The text as it is sent: placeholders and Oracle rewrites applied.
    const std::string& serverText();

    // The current text and parameter values as one statement of a batch
    // (Connection::runBatch); the text stays the query's own.
    BatchStatement batchStatement();

private:
    friend class SqlText;
    void textChanged(bool cleared);
    void prepare();

    SqlText sql_;
    bool parsed_ = true;      // parameter list matches the text
    bool translated_ = true;  // serverText_ matches the text
    std::string markedText_;
    std::string serverText_;
    std::int64_t rowsAffected_ = 0;
};

}  // namespace oriel::db
