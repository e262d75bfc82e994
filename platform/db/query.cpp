#include "platform/db/query.h"

#include <libpq-fe.h>

#include <cstdlib>

#include "platform/db/binding.h"
#include "platform/db/oracle_dialect.h"
#include "platform/db/sql_markers.h"

namespace oriel::db {

void SqlText::clear() {
    lines_.clear();
    owner_.textChanged(true);
}

void SqlText::add(std::string_view line) {
    lines_.emplace_back(line);
    owner_.textChanged(false);
}

void SqlText::setText(std::string_view text) {
    lines_.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines_.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    owner_.textChanged(lines_.empty());
}

std::string SqlText::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) out += '\n';
        out += lines_[i];
    }
    return out;
}

Query::Query(Connection& connection, std::string name) : Dataset(connection, std::move(name)), sql_(*this) {}

void Query::textChanged(bool cleared) {
    close();
    if (cleared) {
        Dataset::params().clear();
        markedText_.clear();
        serverText_.clear();
        parsed_ = translated_ = true;
    } else {
        parsed_ = translated_ = false;
    }
}

Parameters& Query::params() {
    if (!parsed_) {
        MarkedSql marked = parseParameterMarkers(sql_.text());
        Dataset::params().rebuild(marked.names);
        markedText_ = std::move(marked.text);
        parsed_ = true;
        translated_ = false;
    }
    return Dataset::params();
}

const std::string& Query::serverText() {
    params();
    if (!translated_) {
        serverText_ = translateOracleSql(markedText_);
        translated_ = true;
    }
    return serverText_;
}

BatchStatement Query::batchStatement() {
    close();
    BatchStatement s;
    s.text = serverText();
    s.params = bindAll(false);
    return s;
}

void Query::open() {
    close();
    IdleRelease release{*this};
    const std::string& text = serverText();
    auto params = bindAll(false);
    PgResultPtr r = execute(text, params);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) failNoResultSet();
    openOn(std::move(r));
}

std::int64_t Query::execSql() {
    close();
    IdleRelease release{*this};
    const std::string& text = serverText();
    auto params = bindAll(false);
    PgResultPtr r = execute(text, params);
    const char* n = PQcmdTuples(r.get());
    rowsAffected_ = n && *n ? std::strtoll(n, nullptr, 10) : 0;
    return rowsAffected_;
}

}  // namespace oriel::db
