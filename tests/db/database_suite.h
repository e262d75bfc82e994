// A fixture whose suite shares one fresh test database, with a connection to
// it opened for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/db/connection.h"
#include "platform/db/errors.h"
#include "support/test_database.h"

namespace oriel::db {

class DatabaseSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { db_ = new test::TestDatabase(); }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }
    void SetUp() override { conn.open(); }

    // Message of the DatabaseError that f raises.
    template <typename F>
    static std::string errorOf(F&& f) {
        try {
            f();
        } catch (const DatabaseError& e) {
            return e.what();
        }
        return "(no error)";
    }

    static inline test::TestDatabase* db_ = nullptr;
    Connection conn{db_->connectionString()};
};

}  // namespace oriel::db
