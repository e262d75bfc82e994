// One libpq session on a test database, for checks that need several
// statements on the same connection (a transaction rolled back after each case).
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/test_database.h"

namespace oriel::test {

class PgSession {
public:
    explicit PgSession(const TestDatabase& db)
        : conn_(PQconnectdb(("host=127.0.0.1 port=" + clusterPort() + " dbname=" + db.name() +
                             " user=oriel password=qx")
                                .c_str()),
                &PQfinish) {
        if (PQstatus(conn_.get()) != CONNECTION_OK)
            throw std::runtime_error(std::string("cannot connect: ") + PQerrorMessage(conn_.get()));
    }

    using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

    // Runs SQL; throws with the server's message on failure.
    Result run(const std::string& sql) const {
        Result r(PQexec(conn_.get(), sql.c_str()), &PQclear);
        auto status = PQresultStatus(r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(PQresultErrorMessage(r.get()));
        return r;
    }

    // First column of the first row as text; "" for no row or NULL.
    std::string value(const std::string& sql) const {
        auto r = run(sql);
        if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return "";
        return PQgetvalue(r.get(), 0, 0);
    }

private:
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

}  // namespace oriel::test
