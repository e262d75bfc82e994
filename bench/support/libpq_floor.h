// The raw floor the benchmarks measure against: plain libpq on a connection
// opened before the timing, doing the data work of the subject and nothing
// more: no process start, no connect, no authentication per iteration.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_database.h"

namespace oriel::bench {

class RawConnection {
public:
    // The demo role over TCP, as the server under measurement connects.
    explicit RawConnection(const test::TestDatabase& db)
        : conn_(PQconnectdb(("host=127.0.0.1 port=" + test::clusterPort() + " dbname=" + db.name() +
                             " user=oriel password=qx")
                                .c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string message = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw std::runtime_error("floor connection: " + message);
        }
    }
    ~RawConnection() { PQfinish(conn_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    PGconn* get() const { return conn_; }

    // Runs a statement without parameters; throws with the server's message.
    void exec(const char* sql) const { check(PQexec(conn_, sql), sql); }

    // Prepares `sql` as `name` (parameters as text, types inferred).
    void prepare(const char* name, const std::string& sql) const {
        check(PQprepare(conn_, name, sql.c_str(), 0, nullptr), sql.c_str());
    }

    // Runs a prepared statement with text parameters (nullptr for null);
    // returns the number of rows it touched.
    long execPrepared(const char* name, const std::vector<const char*>& values) const {
        PGresult* r = PQexecPrepared(conn_, name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) check(r, name);
        const long touched = std::strtol(PQcmdTuples(r), nullptr, 10);
        PQclear(r);
        return touched;
    }

    // Runs `sql` and reads every byte of every value once, in the text form
    // the server's own queries receive; the sum keeps the reading from being
    // left out.
    std::uint64_t fetchEveryValue(const char* sql) const {
        PGresult* r = PQexec(conn_, sql);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) check(r, sql);
        std::uint64_t sum = 0;
        const int rows = PQntuples(r), columns = PQnfields(r);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                const unsigned char* value = reinterpret_cast<const unsigned char*>(PQgetvalue(r, i, j));
                const int length = PQgetlength(r, i, j);
                for (int k = 0; k < length; ++k) sum += value[k];
                sum += static_cast<std::uint64_t>(PQgetisnull(r, i, j));
            }
        PQclear(r);
        return sum;
    }

private:
    void check(PGresult* r, const char* what) const {
        const auto status = PQresultStatus(r);
        std::string message = PQresultErrorMessage(r);
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error("floor: " + message + " in: " + what);
    }

    PGconn* conn_;
};

}  // namespace oriel::bench
