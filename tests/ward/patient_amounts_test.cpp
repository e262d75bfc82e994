// sRefPatAmt on server objects over a copy of the demo database: the totals
// of stay 5003 are TTLCOST 256.20 (business 9004, gathered by a cashier, left
// out) and TTLDPS 2000; stay 5002 (inpatient number 1002) has no charges and
// no deposits.
#include <gtest/gtest.h>

#include <future>

#include "support/test_database.h"
#include "tests/server/server_fixture.h"
#include "tests/ward/concurrent_calls.h"

namespace oriel::test {
namespace {

constexpr const char* kRefreshFailed = "刷新病人金额时出错";

struct Refresh {
    HRESULT hr;
    std::string error;  // pvError after the call
};

Refresh refresh(IPublicServer* server, LONG32 patId, const std::string& passed = "stale") {
    BSTR error = Bstr(passed).detach();
    HRESULT hr = server->sRefPatAmt(patId, &error);
    return {hr, Bstr::attach(error).toUtf8()};
}

class PatientAmounts : public ::testing::Test {
protected:
    // "TTLCOST TTLDPS" of a stay.
    std::string totals(int patId) const {
        return db.scalar("SELECT ttlcost::float8 || ' ' || ttldps::float8 FROM patnow WHERE patid = " +
                         std::to_string(patId));
    }

    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};
};

TEST_F(PatientAmounts, TotalsOfTheDemoStays) {
    db.exec("UPDATE patnow SET ttlcost = -1, ttldps = -1");
    struct Case {
        int patId;
        const char* totals;
    };
    const Case cases[] = {
        {5003, "256.2 2000"},
        {5006, "0 500"},  // a deposit of 500, and one of 200 taken back
        {5002, "0 0"},    // neither charges nor deposits
    };
    for (const auto& c : cases) {
        Refresh r = refresh(server.p, c.patId);
        ASSERT_EQ(r.hr, S_OK) << c.patId;
        EXPECT_EQ(r.error, "") << c.patId;
        EXPECT_EQ(totals(c.patId), c.totals) << c.patId;
    }
    EXPECT_EQ(totals(5004), "-1 -1");  // only the stay asked for
}

// Rows are added to stay 5002 one case after the other; each refresh shows
// what counts.
TEST_F(PatientAmounts, WhatCountsInTheTotals) {
    db.exec("INSERT INTO balbsn (bsnid, patid, opstate, gatstf) VALUES (9201, 5002, 20, NULL), (9202, 5002, 30, 9)");
    struct Case {
        const char* what;
        std::string sql;
        const char* totals;
    };
    const Case cases[] = {
        {"nothing yet", "SELECT 1", "0 0"},
        {"a charge without a business", "INSERT INTO patcost (patid, qty, price, spcprc) VALUES (5002, 2, 10.5, 1)",
         "21 0"},
        {"a business without a BALBSN row", "INSERT INTO patcost (patid, qty, price, bsnid) VALUES (5002, 1, 5, 777)",
         "26 0"},
        {"a business not gathered", "INSERT INTO patcost (patid, qty, price, bsnid) VALUES (5002, 3, 1, 9201)",
         "29 0"},
        {"a business gathered by a cashier", "INSERT INTO patcost (patid, qty, price, bsnid) VALUES (5002, 1, 100, 9202)",
         "29 0"},
        {"a refund", "INSERT INTO patcost (patid, qty, price) VALUES (5002, -1, 10.5)", "18.5 0"},
        {"another stay's charge", "INSERT INTO patcost (patid, qty, price) VALUES (5003, 1, 7)", "18.5 0"},
        {"a deposit", "INSERT INTO deposit (id, inid, patid, amt) VALUES (9901, 1002, 5002, 500)", "18.5 500"},
        {"a deposit taken back",
         "INSERT INTO deposit (id, inid, patid, amt, wasdate) VALUES (9902, 1002, 5002, 200, '2026-03-06 10:00')",
         "18.5 500"},
    };
    for (const auto& c : cases) {
        db.exec(c.sql);
        Refresh r = refresh(server.p, 5002);
        ASSERT_EQ(r.hr, S_OK) << c.what;
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(totals(5002), c.totals) << c.what;
    }
}

TEST_F(PatientAmounts, AStayNoLongerCurrentChangesNothing) {
    const std::string before = db.scalar("SELECT string_agg(p::text, ';' ORDER BY patid) FROM patnow p");
    Refresh r = refresh(server.p, 4004);  // discharged: in PATHIS only
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(db.scalar("SELECT string_agg(p::text, ';' ORDER BY patid) FROM patnow p"), before);
}

TEST_F(PatientAmounts, AFailureLeavesTheTotalsAndNoTransaction) {
    db.exec("UPDATE patnow SET ttlcost = 1, ttldps = 2 WHERE patid = 5003");
    struct Case {
        const char* what;
        const char* setUp;
        const char* undo;
    };
    const Case cases[] = {
        {"a table missing", "ALTER TABLE deposit RENAME TO deposit_moved", "ALTER TABLE deposit_moved RENAME TO deposit"},
        {"the store refused", "ALTER TABLE patnow ADD CONSTRAINT small CHECK (patid <> 5003 OR ttlcost < 100)",
         "ALTER TABLE patnow DROP CONSTRAINT small"},
    };
    for (const auto& c : cases) {
        db.exec(c.setUp);
        Refresh r = refresh(server.p, 5003, "");
        EXPECT_EQ(r.hr, S_OK) << c.what;
        EXPECT_EQ(r.error, kRefreshFailed) << c.what;
        EXPECT_EQ(totals(5003), "1 2") << c.what;
        EXPECT_EQ(OpenTransactions(db), "0") << c.what;
        db.exec(c.undo);
    }
    // The stay's row is not left locked: the next refresh goes through.
    EXPECT_EQ(refresh(server.p, 5003).error, "");
    EXPECT_EQ(totals(5003), "256.2 2000");
}

// Two clients refresh stay 5003 while a charge and a deposit are posted with
// the stay's row locked (as posting does). Both refreshes start before the
// posting commits and run after it: totals computed before the lock is
// granted would miss the new rows and be written last.
TEST_F(PatientAmounts, TwoRefreshesBesideANewChargeEndWithTheRightTotals) {
    Ref<IPublicServer> other{library.create()};
    LockingSession posting(db);
    posting.run("SELECT patid FROM patnow WHERE patid = 5003 FOR UPDATE");
    posting.run("INSERT INTO patcost (patid, qty, price) VALUES (5003, 2, 40)");
    posting.run("INSERT INTO deposit (id, inid, patid, amt) VALUES (9901, 1003, 5003, 300)");
    auto first = std::async(std::launch::async, [&] { return refresh(server.p, 5003); });
    auto second = std::async(std::launch::async, [&] { return refresh(other.p, 5003); });
    ASSERT_TRUE(SessionsWaitForLocks(db, 2));
    posting.commit();
    for (Refresh r : {first.get(), second.get()}) {
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.error, "");
    }
    EXPECT_EQ(totals(5003), "336.2 2300");
    EXPECT_EQ(OpenTransactions(db), "0");
}

}  // namespace
}  // namespace oriel::test
