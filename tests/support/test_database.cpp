#include "support/test_database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace oriel::test {
namespace {

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

PgConn connectAs(const std::string& user, const std::string& password, const std::string& db) {
    std::string info = "host=127.0.0.1 port=" + clusterPort() + " dbname=" + db + " user=" + user;
    if (user == "postgres") info = "host=" + env("PGHOST", "/tmp") + " port=" + clusterPort() + " dbname=" + db + " user=postgres";
    else info += " password=" + password;
    PgConn conn(PQconnectdb(info.c_str()), &PQfinish);
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error("test database: cannot connect (" + info + "): " + PQerrorMessage(conn.get()) +
                                 " -- run scripts/devdb start and eval \"$(scripts/devdb env)\"");
    return conn;
}

PgResult run(PGconn* conn, const std::string& sql) {
    PgResult r(PQexec(conn, sql.c_str()), &PQclear);
    auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("test database: " + std::string(PQerrorMessage(conn)) + " in: " + sql);
    return r;
}

}  // namespace

std::string clusterPort() { return env("PGPORT", "5432"); }

TestDatabase::TestDatabase() {
    static std::atomic<int> counter{0};
    name_ = "oriel_t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    auto admin = connectAs("postgres", "", "postgres");
    run(admin.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    run(admin.get(), "CREATE DATABASE " + name_ + " OWNER oriel TEMPLATE " + env("ORIEL_PG_TEMPLATE", "oriel_template"));
}

TestDatabase::~TestDatabase() {
    try {
        auto admin = connectAs("postgres", "", "postgres");
        run(admin.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
    }
}

std::string TestDatabase::dataSource() const { return "127.0.0.1:" + clusterPort() + "/" + name_; }

std::string TestDatabase::connectionString() const {
    return " Provider=MSDAORA.1; Password=qx; User ID=oriel; Data Source=" + dataSource() + "; Persist Security Info=True ";
}

void TestDatabase::admin(const std::string& sql) {
    auto conn = connectAs("postgres", "", "postgres");
    run(conn.get(), sql);
}

std::string TestDatabase::scalar(const std::string& sql) const {
    auto conn = connectAs("oriel", "qx", name_);
    auto r = run(conn.get(), sql);
    if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0)) return "";
    return PQgetvalue(r.get(), 0, 0);
}

void TestDatabase::exec(const std::string& sql) const {
    auto conn = connectAs("oriel", "qx", name_);
    run(conn.get(), sql);
}

}  // namespace oriel::test
