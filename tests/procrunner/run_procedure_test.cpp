// RunProcedure on a server object over a copy of the demo database, with its
// diagnostic log in a private system directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/automation/errorinfo.h"
#include "platform/automation/oledate.h"
#include "platform/packet/codec.h"
#include "platform/profile/profile.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

// Type codes 1 string, 3 integer, 11 date-time; directions 1 in, 2 out, 3 in-out.
struct Arg {
    std::string name;
    Variant value;
    int type;
    int direction;
};

Variant paramArray(const std::vector<Arg>& args) {
    std::vector<Variant> items{Variant(static_cast<std::int32_t>(args.size()))};
    for (const auto& a : args) {
        items.emplace_back(a.name);
        items.push_back(a.value);
        items.emplace_back(a.type);
        items.emplace_back(a.direction);
    }
    return Variant(items);
}

std::string failureText(const std::string& procedure, const std::string& message) {
    return "N_中间服务器调用存储过程失败！\r\n存储过程名：" + procedure + "\r\n" + message;
}

// Test routines: each run draws a number and records it in PROC_RUNS.
constexpr const char* kRoutines = R"sql(
CREATE TABLE proc_runs (n integer);
CREATE SEQUENCE proc_seq;
CREATE PROCEDURE bump_proc(i_tag varchar) LANGUAGE plpgsql AS $$
BEGIN INSERT INTO proc_runs VALUES (nextval('proc_seq')); END $$;
CREATE FUNCTION bump_void(i_tag varchar) RETURNS void LANGUAGE plpgsql AS $$
BEGIN INSERT INTO proc_runs VALUES (nextval('proc_seq')); END $$;
CREATE FUNCTION bump_inout(INOUT io_n integer) LANGUAGE plpgsql AS $$
BEGIN INSERT INTO proc_runs VALUES (nextval('proc_seq')); io_n := io_n + 1; END $$;
CREATE PROCEDURE bump_then_fail(i_tag varchar) LANGUAGE plpgsql AS $$
BEGIN INSERT INTO proc_runs VALUES (nextval('proc_seq')); RAISE EXCEPTION '结存失败：%', i_tag; END $$;
CREATE FUNCTION bump_then_fail_out(i_tag varchar, OUT o_result varchar) LANGUAGE plpgsql AS $$
BEGIN INSERT INTO proc_runs VALUES (nextval('proc_seq')); RAISE EXCEPTION '结存失败：%', i_tag; END $$;
)sql";

class RunProcedure : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/oriel-windir-XXXXXX";
        windir = mkdtemp(pattern);
        setenv("ORIEL_WINDIR", windir.c_str(), 1);
        db.exec(kRoutines);
    }
    void TearDown() override {
        unsetenv("ORIEL_WINDIR");
        std::filesystem::remove_all(windir);
    }

    HRESULT run(const std::string& procedure, Variant params, Variant& result) {
        Bstr name(procedure);
        return server->RunProcedure(name.get(), &params, &result);
    }

    std::string logFile() const { return windir + "/ViruZivaRezuvi.ini"; }
    // Keys are "yyyy-mm-dd hh:nn:ss": the greatest is the latest entry.
    std::pair<std::string, std::string> latestEntry() const {
        auto keys = profile::ReadSection(logFile(), "star");
        if (keys.empty()) return {};
        std::string key = *std::max_element(keys.begin(), keys.end());
        return {key, profile::ReadString(logFile(), "star", key)};
    }
    std::string runs() const { return db.scalar("SELECT coalesce(string_agg(n::text, ',' ORDER BY n), '') FROM proc_runs"); }
    // Sessions of the test database that were left inside a transaction.
    std::string lastError() const {
        auto info = GetErrorInfo();
        return info ? info->description : "";
    }

    std::string windir;
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};
};

TEST_F(RunProcedure, OutputParameterComesBackAndTheWorkIsKept) {
    Variant result("as passed");
    ASSERT_EQ(run("WnMedBal", paramArray({{"i_DepID", Variant(101), 3, 1},
                                          {"i_BillID", Variant(0), 3, 1},
                                          {"i_BalDate", Variant(OleDateFromParts(2026, 3, 6, 8, 0)), 11, 1},
                                          {"o_Result", Variant(""), 1, 2}}),
                  result),
              S_OK)
        << lastError();
    ASSERT_EQ(result.type(), VT_BSTR);
    std::string bill = result.toText();
    // Committed: another session sees the balance bill and its lines.
    EXPECT_EQ(db.scalar("SELECT depid || ' ' || to_char(baldate, 'YYYY-MM-DD HH24:MI') FROM wnmedbalp WHERE billid = " +
                        bill),
              "101 2026-03-06 08:00");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM wnmedbalc WHERE billid = " + bill),
              db.scalar("SELECT count(*) FROM depstock WHERE depid = 101"));
    EXPECT_FALSE(std::filesystem::exists(logFile())) << "a success writes no log entry";
}

TEST_F(RunProcedure, RowsComeBackAsAPacket) {
    struct Case {
        const char* what;
        Variant params;
        std::string expectedRows;
    };
    const Case cases[] = {
        {"one department", paramArray({{"i_DepID", Variant(103), 3, 1}}), "1"},
        {"no parameters (N = 0)", paramArray({}), db.scalar("SELECT count(*) FROM dept")},
    };
    for (const auto& c : cases) {
        Variant result;
        ASSERT_EQ(run("GETSTDEPID", c.params, result), S_OK) << c.what << ": " << lastError();
        ASSERT_EQ(result.type(), VT_ARRAY | VT_UI1) << c.what;
        auto rows = packet::fromBytes(result.toBytes());
        EXPECT_EQ(std::to_string(rows.rows.size()), c.expectedRows) << c.what;
        ASSERT_EQ(rows.fields.at(1).name, "STDEPID") << c.what;
    }
    Variant one;
    ASSERT_EQ(run("getstdepid", paramArray({{"i_DepID", Variant(103), 3, 1}}), one), S_OK);
    auto row = packet::fromBytes(one.toBytes()).rows.at(0).values;
    EXPECT_EQ(row.at(0).integer(), 103);
    EXPECT_EQ(row.at(1).integer(), 101);  // the observation ward books to 101
    EXPECT_EQ(row.at(2).text(), db.scalar("SELECT name FROM dept WHERE id = 101"));
}

TEST_F(RunProcedure, WithoutRowsOrOutputItRunsTwiceAndTheFirstRunIsUndone) {
    struct Case {
        const char* procedure;
        Arg arg;
    };
    const Case cases[] = {
        {"bump_proc", {"i_Tag", Variant("a"), 1, 1}},
        {"BUMP_VOID", {"i_Tag", Variant("b"), 1, 1}},
        // An input-output parameter is not an output: opened for rows first.
        {"bump_inout", {"io_N", Variant(5), 3, 3}},
    };
    for (const auto& c : cases) {
        db.exec("TRUNCATE proc_runs; ALTER SEQUENCE proc_seq RESTART");
        Variant result("as passed");
        ASSERT_EQ(run(c.procedure, paramArray({c.arg}), result), S_OK) << c.procedure << ": " << lastError();
        ASSERT_EQ(result.type(), VT_I4) << c.procedure;
        EXPECT_EQ(result.toInt32(), 1) << c.procedure;
        // Two numbers drawn, the first run's row rolled back.
        EXPECT_EQ(runs(), "2") << c.procedure;
        EXPECT_EQ(latestEntry().second.rfind("打开存储过程:", 0), 0u) << c.procedure << ": " << latestEntry().second;
    }
}

TEST_F(RunProcedure, FailuresAreReportedLoggedAndRolledBack) {
    struct Case {
        const char* procedure;
        std::vector<Arg> args;
        std::string message;  // the database's, when it is ours to know
        std::string logPrefix;
    };
    const Case cases[] = {
        {"bump_then_fail", {{"i_Tag", Variant("二病区"), 1, 1}}, "结存失败：二病区", "RollbackTrans; //中断事务处理:"},
        {"bump_then_fail_out",
         {{"i_Tag", Variant("三病区"), 1, 1}, {"o_Result", Variant(""), 1, 2}},
         "结存失败：三病区",
         "事务:"},
        {"WnMedBal",
         {{"i_DepID", Variant(999), 3, 1}, {"i_BillID", Variant(0), 3, 1}, {"i_BalDate", Variant::Null(), 11, 1},
          {"o_Result", Variant(""), 1, 2}},
         "科室不存在：999",
         "事务:"},
        {"no_such_procedure", {}, "", "RollbackTrans; //中断事务处理:"},
    };
    for (const auto& c : cases) {
        Variant result("as passed");
        ASSERT_EQ(run(c.procedure, paramArray(c.args), result), S_OK) << c.procedure << ": " << lastError();
        ASSERT_EQ(result.type(), VT_BSTR) << c.procedure;
        std::string text = result.toText();
        if (!c.message.empty()) {
            EXPECT_EQ(text, failureText(c.procedure, c.message));
        } else {
            EXPECT_EQ(text.rfind(failureText(c.procedure, ""), 0), 0u) << text;
            EXPECT_GT(text.size(), failureText(c.procedure, "").size()) << "the database's message follows";
        }
        auto [key, value] = latestEntry();
        EXPECT_TRUE(std::regex_match(key, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << key;
        std::string message = text.substr(failureText(c.procedure, "").size());
        EXPECT_EQ(value, c.logPrefix + message) << c.procedure;
        EXPECT_EQ(runs(), "") << c.procedure << ": its work is rolled back";
        EXPECT_EQ(OpenTransactions(db), "0") << c.procedure;
    }
}

TEST_F(RunProcedure, UnreadableParametersLeaveTheResultAndAreLogged) {
    Variant badDirection = paramArray({{"i_Tag", Variant("a"), 1, 1}});
    badDirection.set(4, Variant("x"));
    Variant tooShort = paramArray({{"i_Tag", Variant("a"), 1, 1}});
    tooShort.set(0, Variant(2));
    const std::pair<Variant, std::string> cases[] = {
        {Variant("bump_proc"), "Error:Variant is not an array"},
        {badDirection, "Error:'x' is not a valid integer value"},
        {tooShort, "Error:Variant or safe array index out of bounds"},
    };
    for (const auto& [params, logged] : cases) {
        Variant result("as passed");
        EXPECT_EQ(run("bump_proc", params, result), S_OK) << logged;
        EXPECT_EQ(result.toText(), "as passed");
        EXPECT_EQ(latestEntry().second, logged);
        EXPECT_EQ(runs(), "") << "nothing ran";
    }
}

TEST_F(RunProcedure, AnUnwritableLogFailsTheCallButNeverLeavesATransactionOpen) {
    // A directory below a regular file cannot exist, so the log cannot be written.
    std::string blocker = windir + "/not-a-directory";
    std::ofstream(blocker) << "x";
    setenv("ORIEL_WINDIR", (blocker + "/windir").c_str(), 1);
    struct Case {
        const char* procedure;
        Variant params;
    };
    const Case cases[] = {
        {"bump_proc", paramArray({{"i_Tag", Variant("a"), 1, 1}})},  // logs after its first attempt
        {"bump_then_fail_out", paramArray({{"i_Tag", Variant("b"), 1, 1}, {"o_Result", Variant(""), 1, 2}})},
        {"bump_proc", Variant(7)},  // not an array: an "Error:" entry
    };
    for (const auto& c : cases) {
        Variant result("as passed");
        EXPECT_EQ(run(c.procedure, c.params, result), E_UNEXPECTED) << c.procedure;
        EXPECT_EQ(lastError(), "Unable to write to " + blocker + "/windir/ViruZivaRezuvi.ini");
        EXPECT_EQ(result.toText(), "as passed");
        EXPECT_EQ(runs(), "") << c.procedure;
        EXPECT_EQ(OpenTransactions(db), "0") << c.procedure;
    }

    // The same object works again once the log can be written.
    setenv("ORIEL_WINDIR", windir.c_str(), 1);
    Variant result;
    ASSERT_EQ(run("bump_proc", paramArray({{"i_Tag", Variant("c"), 1, 1}}), result), S_OK) << lastError();
    EXPECT_EQ(result.toInt32(), 1);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM proc_runs"), "1");
}

TEST_F(RunProcedure, LogEntriesKeepToOneGbkLine) {
    // A message with a line break and a character GBK lacks still makes one entry.
    db.exec("CREATE PROCEDURE fail_oddly() LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION E'第一行\\n第二行 😀'; END $$");
    Variant result;
    ASSERT_EQ(run("fail_oddly", paramArray({}), result), S_OK) << lastError();
    EXPECT_EQ(result.toText(), failureText("fail_oddly", "第一行\n第二行 😀"));
    EXPECT_EQ(latestEntry().second, "RollbackTrans; //中断事务处理:第一行 第二行 ?");
}

}  // namespace
}  // namespace oriel::test
