// Corrections of a patient's inpatient number, name and outpatient number.
#include "correction_calls.h"

namespace oriel::test {
namespace {

using Identity = CorrectionTest;

// Where an inpatient number occurs, table by table.
std::string whereNumber(const TestDatabase& db, int inidValue) {
    const std::string n = std::to_string(inidValue);
    return db.scalar("SELECT (SELECT count(*) FROM patient WHERE inid=" + n + ") || ' ' || (SELECT count(*) FROM "
                     "patnow WHERE inid=" + n + ") || ' ' || (SELECT count(*) FROM pathis WHERE inid=" + n +
                     ") || ' ' || (SELECT count(*) FROM deposit WHERE inid=" + n + ")");
}

TEST_F(Identity, ANewInpatientNumberMovesEveryRowAndIsLoggedAgainstTheNewestStay) {
    // 1004 has a current stay, an archived one and deposits of both.
    const std::string before = whereNumber(db, 1004);
    ASSERT_EQ(before, "1 1 1 2");
    EXPECT_EQ(inid(1004, 2004), "");
    EXPECT_EQ(whereNumber(db, 1004), "0 0 0 0");
    EXPECT_EQ(whereNumber(db, 2004), before);
    EXPECT_EQ(newLogRows(), "8 CHGINID 0 0 5004|住院号:1004改为2004");
    EXPECT_EQ(db.scalar("SELECT acttm BETWEEN localtimestamp(0) - interval '1 minute' AND localtimestamp(0) "
                        "FROM actionlog ORDER BY id DESC LIMIT 1"),
              "t");

    // Two current stays: the log names the newer.
    EXPECT_EQ(inid(1010, 2010, 1), "");
    EXPECT_EQ(db.scalar("SELECT patid FROM actionlog ORDER BY id DESC LIMIT 1"), "5011");
}

TEST_F(Identity, ANumberInUseAnywhereOrNotPositiveIsRefusedAndNothingChanges) {
    db.exec("INSERT INTO patnow (patid, inid, patnm, state) VALUES (5900, 3001, '只在在院表', 10);"
            "INSERT INTO pathis (patid, inid, patnm) VALUES (4900, 3002, '只在历史表');"
            "INSERT INTO deposit (id, inid, amt) VALUES (900, 3003, 100)");
    struct Case {
        LONG32 from, to;
        const char* error;
    };
    const Case cases[] = {
        {1002, 1003, "目标住院号已经被使用"},  // another patient's master record
        {1002, 1002, "目标住院号已经被使用"},  // its own number
        {1002, 3001, "目标住院号已经被使用"},  // only a current stay carries it
        {1002, 3002, "目标住院号已经被使用"},  // only an archived stay
        {1002, 3003, "目标住院号已经被使用"},  // only a deposit
        {1002, 0, "住院号必须是正数"},
        {1002, -7, "住院号必须是正数"},
        {-1, 2001, "住院号必须是正数"},  // a cancelled admission keeps its mark
    };
    const std::string patients = db.scalar("SELECT string_agg(inid::text, ',' ORDER BY inid) FROM patient");
    for (const auto& c : cases) {
        EXPECT_EQ(inid(c.from, c.to), c.error) << c.from << " -> " << c.to;
        EXPECT_EQ(db.scalar("SELECT string_agg(inid::text, ',' ORDER BY inid) FROM patient"), patients);
    }
    EXPECT_EQ(whereNumber(db, 1002), "1 1 0 0");
    EXPECT_EQ(newLogRows(), "");
}

TEST_F(Identity, RenamingReachesEveryCurrentStayButNotTheArchive) {
    EXPECT_EQ(name(1004, "刘阳"), "");
    EXPECT_EQ(db.scalar("SELECT string_agg(patnm, ',') FROM (SELECT patnm FROM patient WHERE inid=1004 UNION ALL "
                        "SELECT patnm FROM patnow WHERE inid=1004) x"),
              "刘阳,刘阳");
    EXPECT_EQ(db.scalar("SELECT patnm FROM pathis WHERE inid=1004"), "刘洋");
    EXPECT_EQ(newLogRows(), "8 CHGPATNM 0 0 5004|住院号:1004 的刘洋改为刘阳");
}

TEST_F(Identity, TextsFromClientsAreStoredAsGivenNeverReadAsSql) {
    const std::string names[] = {"O'Brien", "'||version()||'", "x');DELETE--"};
    std::string previous = "张伟";
    std::string expectedLog;
    for (const auto& n : names) {
        EXPECT_EQ(name(1001, n), "") << n;
        EXPECT_EQ(db.scalar("SELECT patnm FROM patient WHERE inid=1001"), n);
        expectedLog += (expectedLog.empty() ? "" : "\n") + std::string("8 CHGPATNM 0 0 5001|住院号:1001 的") +
                       previous + "改为" + n;
        previous = n;
    }
    EXPECT_EQ(mzNo("MZ'9", 1001), "");
    expectedLog += "\n8 CHGCLINID 0 0 5001|住院号:1001 MZ20260001改为MZ'9";
    EXPECT_EQ(newLogRows(), expectedLog);
    EXPECT_GT(std::stoi(db.scalar("SELECT count(*) FROM actionlog")), 3);
}

TEST_F(Identity, ANewOutpatientNumberIsLoggedWithTheMasterRecordsOldOne) {
    EXPECT_EQ(mzNo("MZ20269999", 1010), "");
    EXPECT_EQ(db.scalar("SELECT string_agg(mzno, ',') FROM (SELECT mzno FROM patient WHERE inid=1010 UNION ALL "
                        "SELECT mzno FROM patnow WHERE inid=1010) x"),
              "MZ20269999,MZ20269999,MZ20269999");
    EXPECT_EQ(newLogRows(), "8 CHGCLINID 0 0 5011|住院号:1010 MZ20260010改为MZ20269999");
}

TEST_F(Identity, ANumberWithoutRowsIsNoFailure) {
    EXPECT_EQ(name(9999, "无名"), "");
    EXPECT_EQ(mzNo("MZX", 9999), "");
    EXPECT_EQ(inid(9999, 9998), "");
    EXPECT_EQ(newLogRows(),
              "8 CHGPATNM 0 0 0|住院号:9999 的改为无名\n8 CHGCLINID 0 0 0|住院号:9999 改为MZX\n"
              "8 CHGINID 0 0 0|住院号:9999改为9998");
}

}  // namespace
}  // namespace oriel::test
