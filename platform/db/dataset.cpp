#include "platform/db/dataset.h"

#include <libpq-fe.h>

#include "platform/db/binding.h"
#include "platform/db/column.h"
#include "platform/db/names.h"

namespace oriel::db {

Dataset::Dataset(Connection& connection, std::string name) : connection_(&connection), name_(std::move(name)) {
    connection_->attach(this);
}

Dataset::~Dataset() {
    if (connection_) {
        connection_->detach(this);
        connection_->releaseIfIdle();
    }
}

Connection& Dataset::connectionOrFail() const {
    if (!connection_) throw DatabaseError(name_ + ": Missing Connection or ConnectionString");
    return *connection_;
}

void Dataset::close() {
    if (!result_) return;
    result_.reset();
    fields_.clear();
    rowCount_ = 0;
    row_ = 0;
    eof_ = bof_ = true;
    if (connection_) connection_->releaseIfIdle();
}

void Dataset::first() {
    row_ = 0;
    bof_ = true;
    eof_ = rowCount_ == 0;
}

void Dataset::next() {
    if (row_ + 1 < rowCount_) {
        ++row_;
        bof_ = false;
    } else {
        eof_ = true;
    }
}

void Dataset::prior() {
    if (row_ > 0) {
        --row_;
        eof_ = false;
    } else {
        bof_ = true;
    }
}

void Dataset::last() {
    row_ = rowCount_ > 0 ? rowCount_ - 1 : 0;
    eof_ = true;
    bof_ = rowCount_ == 0;
}

Field* Dataset::findField(std::string_view name) {
    for (auto& f : fields_)
        if (sameName(f.name(), name)) return &f;
    return nullptr;
}

Field& Dataset::fieldByName(std::string_view name) {
    if (auto* f = findField(name)) return *f;
    std::string message = "Field '" + std::string(name) + "' not found";
    throw DatabaseError(name_.empty() ? message : name_ + ": " + message);
}

std::vector<BoundParam> Dataset::bindAll(bool skipOutputs) {
    Parameters& list = params();
    std::vector<BoundParam> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Parameter* p = &list[i];
        if (skipOutputs && (p->direction() == pdOutput || p->direction() == pdReturnValue)) continue;
        // A repeated marker that was never set stands for the first of its name.
        if (!p->assigned()) {
            for (std::size_t k = 0; k < i; ++k)
                if (list[k].assigned() && sameName(list[k].name(), p->name())) { p = &list[k]; break; }
        }
        out.push_back(bindValue(p->value(), p->dataType()));
    }
    return out;
}

PgResultPtr Dataset::execute(const std::string& sql, std::vector<BoundParam>& params) {
    return connectionOrFail().run(sql, params);
}

void Dataset::openOn(PgResultPtr result) {
    close();
    const PGresult* r = result.get();
    const int columns = PQnfields(r);
    fields_.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        Field f(this, c);
        f.sourceName_ = PQfname(r, c);
        f.name_ = oracleColumnName(f.sourceName_);
        f.oid_ = PQftype(r, c);
        ColumnType t = columnType(f.oid_, PQfmod(r, c), floats);
        f.type_ = t.type;
        f.size_ = t.size;
        f.sizeDeclared_ = t.sizeDeclared;
        f.precision_ = t.precision;
        f.scale_ = t.scale;
        fields_.push_back(std::move(f));
    }
    result_ = std::move(result);
    ++openSerial_;
    rowCount_ = PQntuples(r);
    first();
}

void Dataset::failNoResultSet() const {
    throw DatabaseError((name_.empty() ? "" : name_ + ": ") + "CommandText does not return a result set");
}

void Dataset::releaseConnectionIfIdle() const noexcept {
    if (connection_) connection_->releaseIfIdle();
}

}  // namespace oriel::db
