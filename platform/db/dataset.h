// What queries and stored procedures share: a name (the component name used
// in messages), a parameter list, and once opened all rows of the result with
// a cursor over them.
//
// Cursor: after open the cursor is on the first row. next() past the last
// row sets eof() and stays on the last row; prior() before the first sets
// bof(). On an empty result eof() and bof() are both true and every field
// reads as null. Fields belong to the open result: close() and the next open
// invalidate Field references.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/field.h"
#include "platform/db/parameters.h"

namespace oriel::db {

struct BoundParam;

class Dataset {
public:
    Dataset(Connection& connection, std::string name);
    virtual ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    const std::string& name() const { return name_; }
    Connection& connection() const { return connectionOrFail(); }

    // Options of the component. The cursor is always static (all rows are
    // kept); floats delivers decimal columns as double-precision numbers.
    bool staticCursor = false;
    bool floats = false;

    virtual Parameters& params() { return params_; }
    // params().byName(name).
    Parameter& paramByName(std::string_view name) { return params().byName(name); }

    bool active() const { return result_ != nullptr; }
    // Changes with every open: tells a result from the one before it.
    std::uint64_t openSerial() const { return openSerial_; }
    void close();

    void first();
    void next();
    void prior();
    void last();
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool isEmpty() const { return rowCount_ == 0; }
    int recordCount() const { return rowCount_; }
    // 1-based number of the current row, 0 when empty.
    int recNo() const { return rowCount_ == 0 ? 0 : row_ + 1; }

    int fieldCount() const { return static_cast<int>(fields_.size()); }
    Field& field(int index) { return fields_.at(index); }
    const std::vector<Field>& fields() const { return fields_; }
    // Letters compared without regard to case; nullptr when absent.
    Field* findField(std::string_view name);
    // DatabaseError "<name>: Field 'X' not found" when absent.
    Field& fieldByName(std::string_view name);

    // The raw result while active (benchmarks, the packet provider).
    const PGresult* result() const { return result_.get(); }
    int currentRow() const { return row_; }

protected:
    // Runs the statement with the parameters bound in list order.
    PgResultPtr execute(const std::string& sql, std::vector<BoundParam>& params);
    // Takes a row-returning result and opens the dataset on it.
    void openOn(PgResultPtr result);
    // DatabaseError "<name>: CommandText does not return a result set".
    [[noreturn]] void failNoResultSet() const;
    // The parameters in list order (without output and return values when
    // skipOutputs), as bound for the server.
    std::vector<BoundParam> bindAll(bool skipOutputs);
    Connection& connectionOrFail() const;
    // Closes a connection without keep-connection once the statement is
    // done and nothing else uses it.
    void releaseConnectionIfIdle() const noexcept;
    struct IdleRelease {
        const Dataset& dataset;
        ~IdleRelease() { dataset.releaseConnectionIfIdle(); }
    };

private:
    friend class Field;
    friend class Connection;
    Connection* connection_;
    std::string name_;
    Parameters params_;
    PgResultPtr result_;
    std::vector<Field> fields_;
    int rowCount_ = 0;
    int row_ = 0;
    std::uint64_t openSerial_ = 0;
    bool eof_ = true;
    bool bof_ = true;
};

}  // namespace oriel::db
