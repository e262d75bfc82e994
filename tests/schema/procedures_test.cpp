// The stored procedures: how each is declared (callers choose SELECT or CALL
// from that) and what each does to the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg_session.h"
#include "support/test_database.h"

namespace {

using oriel::test::PgSession;
using oriel::test::TestDatabase;

struct Declaration {
    std::string name;
    std::string kind;  // pg_proc.prokind: f function, p procedure
    bool returnsSet;
    std::string arguments;  // names in order, outputs marked :out
};

TEST(Procedures, DeclaredAsTheirCallersRunThem) {
    const std::vector<Declaration> procedures = {
        {"updpatcost", "f", false, "i_patid,i_stf,o_result:out"},
        {"greenopen", "f", false, "i_patid,i_sttm,i_gkind,i_grtstf,i_stf,o_result:out"},
        {"greenend", "f", false, "i_patid,i_gkind,i_closekd,o_result:out"},
        {"wnmedbal", "f", false, "i_depid,i_billid,i_baldate,o_result:out"},
        {"genspprice", "f", false, "i_qty,i_price,i_feeid"},
        {"getstdepid", "f", true, "i_depid,i_bedid,depid:out,stdepid:out,stdepnm:out"},
        {"genactlog", "p", false, "i_actstf,i_actcode,i_bedid,i_patid,i_clinid,i_dspt"},
    };
    TestDatabase db;
    PgSession session(db);
    for (const auto& p : procedures) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(session.value("SELECT count(*) FROM pg_proc WHERE proname = '" + p.name +
                                "' AND pronamespace = 'public'::regnamespace"),
                  "1");
        EXPECT_EQ(session.value("SELECT prokind::text || '|' || proretset || '|' || "
                                "(SELECT string_agg(n || CASE WHEN m IN ('o', 't') THEN ':out' ELSE '' END, ',' ORDER BY i)"
                                "   FROM unnest(proargnames, proargmodes) WITH ORDINALITY AS a(n, m, i))"
                                " FROM pg_proc WHERE proname = '" + p.name + "'"),
                  p.kind + "|" + (p.returnsSet ? "true" : "false") + "|" + p.arguments);
    }
}

// The totals agree, stay by stay, with the ward's own refresh queries.
TEST(CostRefresh, TotalsAgreeWithTheWardQueriesForEveryStay) {
    TestDatabase db;
    PgSession session(db);
    // A charge whose business has no row still counts, but is not an unbooked charge.
    session.run("INSERT INTO patcost (patid, feeid, feekd, costdate, qty, price, bsnid) "
                "VALUES (5006, 401, 7, LOCALTIMESTAMP(0), 2, 10, 9999)");
    session.run("UPDATE patnow SET ttlcost = -1, nrmcost = -1, ttldps = -1");
    EXPECT_EQ(session.value("SELECT o_result FROM updpatcost(NULL, 0)"), "11");
    EXPECT_EQ(session.value(
                  "SELECT count(*) FROM patnow n WHERE n.ttlcost <> COALESCE((SELECT SUM(A.QTY * A.PRICE) FROM ("
                  "  SELECT A.QTY AS QTY, A.PRICE AS PRICE, B.GATSTF AS GATSTF FROM"
                  "    PATCOST A LEFT OUTER JOIN BALBSN B ON A.BSNID = B.BSNID WHERE A.PATID = n.patid) A"
                  "  WHERE A.GATSTF IS NULL), 0)"
                  " OR n.ttldps <> COALESCE((SELECT SUM(A.AMT) FROM ("
                  "  SELECT AMT AS AMT FROM DEPOSIT WHERE INID = n.inid UNION ALL"
                  "  SELECT - AMT AS AMT FROM DEPOSIT WHERE INID = n.inid AND WASDATE IS NOT NULL) A), 0)"),
              "0");
    const std::vector<std::pair<int, std::string>> totals = {
        {5003, "256.20|110.40|2000.00"},  // the gathered business 9004 is left out
        {5006, "20.00|0.00|500.00"},      // deposit 200 was reversed
        {5010, "85.00|85.00|1000.00"},
        {5011, "0.00|0.00|1000.00"},      // deposits belong to the inpatient number
        {5001, "0.00|0.00|0.00"},
    };
    for (const auto& [patid, want] : totals)
        EXPECT_EQ(session.value("SELECT ttlcost || '|' || nrmcost || '|' || ttldps FROM patnow WHERE patid = " +
                                std::to_string(patid)),
                  want)
            << "stay " << patid;
}

TEST(CostRefresh, RefusesUnknownStaysAndStaysSettledByAnotherCashier) {
    struct Case {
        std::string setup, call, result, ttlcost5003;
    };
    const std::string lock = "UPDATE patnow SET lockstf = 9, ttlcost = 0 WHERE patid = 5003";
    const std::vector<Case> cases = {
        {"", "updpatcost(9999, 8)", "-1", "256.20"},
        {lock, "updpatcost(5003, 8)", "-2", "0.00"},
        {lock, "updpatcost(5003, 9)", "1", "256.20"},
        {lock, "updpatcost(NULL, 8)", "10", "0.00"},  // every stay but the locked one
    };
    TestDatabase db;
    PgSession session(db);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup + " / " + c.call);
        session.run("BEGIN");
        if (!c.setup.empty()) session.run(c.setup);
        EXPECT_EQ(session.value("SELECT o_result FROM " + c.call), c.result);
        EXPECT_EQ(session.value("SELECT ttlcost FROM patnow WHERE patid = 5003"), c.ttlcost5003);
        session.run("ROLLBACK");
    }
}

TEST(GreenChannel, OneOpenChannelPerKindAndTheStayShowsAnOpenOne) {
    struct Step {
        std::string call, result, greenkd;  // result "id": a new channel number
    };
    const std::vector<Step> steps = {
        {"greenopen(5003, NULL, 2, 2, 2)", "id", "2"},
        {"greenopen(5003, NULL, 2, 4, 2)", "-2", "2"},
        {"greenopen(5003, NULL, 1, 2, 2)", "id", "1"},
        {"greenend(5003, 1, 1)", "0", "2"},
        {"greenend(5003, 1, 1)", "-1", "2"},
        {"greenend(5003, 2, 3)", "0", "0"},
        {"greenopen(9999, NULL, 1, 2, 2)", "-1", "0"},
        {"greenopen(5003, NULL, 0, 2, 2)", "-3", "0"},
    };
    TestDatabase db;
    PgSession session(db);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.call);
        EXPECT_EQ(session.value("SELECT CASE WHEN o_result > 0 THEN 'id' ELSE o_result::text END FROM " + s.call),
                  s.result);
        EXPECT_EQ(session.value("SELECT greenkd FROM patnow WHERE patid = 5003"), s.greenkd);
    }
    EXPECT_EQ(session.value("SELECT string_agg(gkind || ':' || closekd, ',' ORDER BY gkind) FROM greenchn"
                            " WHERE patid = 5003 AND endtm IS NOT NULL"),
              "1:1,2:3");
}

TEST(SpecialPrice, ShareOfThePriceCappedPerLine) {
    struct Case {
        std::string args, price;
    };
    const std::vector<Case> cases = {
        {"1, 25, 501", "25.0000"},  // full share
        {"1, 5, 502", "0.0000"},    // no special price
        {"2, 12, 602", "6.0000"},   // half share, under the cap of 30
        {"10, 12, 602", "3.0000"},  // 10 x 6 would pass the cap: 30 / 10
        {"-10, 12, 602", "3.0000"}, // a refund line is capped alike
        {"0, 12, 602", "6.0000"},
    };
    TestDatabase db;
    PgSession session(db);
    for (const auto& c : cases) EXPECT_EQ(session.value("SELECT genspprice(" + c.args + ")"), c.price) << c.args;
    try {
        session.value("SELECT genspprice(1, 10, 9999)");
        ADD_FAILURE() << "an unknown fee was priced";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("收费项目不存在：9999"), std::string::npos) << e.what();
    }
}

TEST(ActionLogProcedure, WritesOneRowWithTheDepartmentOfTheBedOrTheStay) {
    struct Case {
        std::string args, row;
    };
    const std::vector<Case> cases = {
        {"2, 'BEDSET', 14, 0, 0, '设置加床'", "101|14|0|0|BEDSET|设置加床"},
        {"8, 'CHGINDEP', NULL, 5002, 0, '改病区'", "102|0|5002|0|CHGINDEP|改病区"},
        {"8, 'CLINMOD', NULL, NULL, 7, '门诊修改'", "0|0|0|7|CLINMOD|门诊修改"},
    };
    TestDatabase db;
    PgSession session(db);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string before = session.value("SELECT count(*) FROM actionlog");
        session.run("CALL genactlog(" + c.args + ")");
        EXPECT_EQ(session.value("SELECT count(*) - " + before + " FROM actionlog"), "1");
        EXPECT_EQ(session.value("SELECT depid || '|' || bedid || '|' || patid || '|' || clinid || '|' || actcode"
                                " || '|' || dspt FROM actionlog WHERE acttm IS NOT NULL ORDER BY id DESC LIMIT 1"),
                  c.row);
    }
}

TEST(AccountingDepartment, FromTheFixedBedElseTheDepartment) {
    struct Case {
        std::string args, rows;
    };
    const std::vector<Case> cases = {
        {"101", "101:101:内科一病区"},
        {"103", "103:101:内科一病区"},
        {"105", "105:104:妇产科病区"},
        {"NULL, 14", "101:102:外科病区"},  // the extra bed books to 102
        {"NULL, 12", "101:101:内科一病区"},
        {"101, 21", ""},                   // bed 21 is not in 101
        {"999", ""},
        {"NULL, 999", ""},
    };
    TestDatabase db;
    PgSession session(db);
    for (const auto& c : cases)
        EXPECT_EQ(session.value("SELECT string_agg(depid || ':' || stdepid || ':' || stdepnm, ';' ORDER BY depid)"
                                " FROM getstdepid(" + c.args + ")"),
                  c.rows)
            << c.args;
    EXPECT_EQ(session.value("SELECT (SELECT count(*) FROM getstdepid()) = (SELECT count(*) FROM dept)"), "t");
}

TEST(WardBalance, RecordsTheWardStockAndRebuildsABill) {
    TestDatabase db;
    PgSession session(db);
    const std::string bill = session.value("SELECT o_result FROM wnmedbal(101, NULL, TIMESTAMP '2026-03-06 23:59:59')");
    ASSERT_FALSE(bill.empty());
    const std::string lines = "SELECT string_agg(matid || ':' || qty::float8, ',' ORDER BY matid) FROM wnmedbalc WHERE billid = ";
    EXPECT_EQ(session.value(lines + bill), "101:10,103:40,106:20,107:100");
    EXPECT_EQ(session.value("SELECT depid || '|' || baldate || '|' || amt FROM wnmedbalp WHERE billid = " + bill),
              "101|2026-03-06 23:59:59|373.00");

    session.run("UPDATE depstock SET qty = 7 WHERE depid = 101 AND matid = 101");
    EXPECT_EQ(session.value("SELECT o_result FROM wnmedbal(101, " + bill + ", NULL)"), bill);
    EXPECT_EQ(session.value(lines + bill), "101:7,103:40,106:20,107:100");
    EXPECT_EQ(session.value("SELECT count(*) FROM wnmedbalp"), "1");
    EXPECT_NE(session.value("SELECT o_result FROM wnmedbal(101, 0, NULL)"), bill);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"wnmedbal(999, NULL, NULL)", "科室不存在：999"},
        {"wnmedbal(102, " + bill + ", NULL)", "不属于科室102"},
    };
    for (const auto& [call, message] : refused) {
        try {
            session.value("SELECT o_result FROM " + call);
            ADD_FAILURE() << call << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(session.value(lines + bill), "101:7,103:40,106:20,107:100");
}

}  // namespace
