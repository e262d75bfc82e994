// A fresh copy of the demo database for one test (or one fixture): cloned
// from the template that scripts/devdb loads, dropped again at the end, so
// tests never see each other's changes.
#pragma once

#include <string>

namespace oriel::test {

class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    // "127.0.0.1:<port>/<name>", the Data Source form host[:port]/dbname.
    std::string dataSource() const;
    // The server's connection string for the demo role oriel/qx.
    std::string connectionString() const;
    // Runs SQL as the demo role and returns the first column of the first
    // row as text ("" for no row or NULL); throws on a database error.
    std::string scalar(const std::string& sql) const;
    // Runs SQL (several statements allowed) as the demo role; throws on error.
    void exec(const std::string& sql) const;
    // Runs SQL as the cluster's superuser on the maintenance database (to
    // rename, create or drop databases); throws on error.
    static void admin(const std::string& sql);

private:
    std::string name_;
};

// Port of the private cluster (PGPORT, set by `scripts/devdb env`).
std::string clusterPort();

}  // namespace oriel::test
