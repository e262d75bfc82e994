// AdRpDtlGetN over the demo stay 5003: its prescriptions 7001 and 7002 (no
// business), 7003 (business 9001), 7004 (9002 <- 9001), 7005 (9003 <- 9002),
// 7006 (9004, closed), 7007 (9005), 7008 (none, prescribed 03-05); 9001 and
// 9005 are its open top-level businesses, 9002 is in state 10.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/transfer/transfer_client.h"

namespace oriel::test {
namespace {

// The rows as "prescription:line:PREB", sorted.
std::string Rows(const packet::Packet& rows) {
    const auto at = [&](const char* name) {
        for (std::size_t i = 0; i < rows.fields.size(); ++i)
            if (rows.fields[i].name == name) return i;
        throw std::runtime_error(std::string("no field ") + name);
    };
    std::vector<std::string> list;
    for (const auto& row : rows.rows)
        list.push_back(std::to_string(row.values[at("ID")].integer()) + ":" +
                       std::to_string(row.values[at("SEQID")].integer()) + ":" +
                       std::to_string(row.values[at("PREB")].integer()));
    std::sort(list.begin(), list.end());
    std::string text;
    for (const auto& r : list) text += (text.empty() ? "" : " ") + r;
    return text;
}

struct DetailsCase {
    const char* what;
    const char* setup;
    int bedChgId;
    const char* feeDate;
    int bsnId;
    int all;
    std::string rows;   // Rows(); "as passed" when pvRpData must stay as passed
    std::string error;  // pvError after the call
};

const std::vector<DetailsCase>& Cases() {
    static const std::vector<DetailsCase> cases = {
        {"all of the stay, whatever else is asked", "", 8001, "2026-03-01", 9003, 1,
         "7001:1:0 7001:2:0 7002:1:0 7002:2:0 7003:1:0 7004:1:0 7005:1:0 7006:1:0 7006:2:0 7007:1:0 7008:1:0",
         kAsPassed},
        {"a business in state 20 with its ancestors", "", 0, "", 9003, 0, "7003:1:1 7004:1:1 7005:1:1", kAsPassed},
        {"a business in another state", "", 0, "", 9002, 0, "7003:1:0 7004:1:0", kAsPassed},
        {"a business that does not exist", "", 0, "", 9999, 0, kAsPassed, "未能找到指定业务"},
        {"outside any business, and the open top-level ones", "", 0, "", 0, 0,
         "7001:1:0 7001:2:0 7002:1:0 7002:2:0 7003:1:1 7007:1:1 7008:1:0", kAsPassed},
        {"up to the end of a fee day", "", 0, "2026-03-03", 0, 0, "7001:1:0 7001:2:0 7002:1:0 7002:2:0 7003:1:1",
         kAsPassed},
        {"up to a bed change, the fee day ignored", "", 8001, "2026-03-05", 0, 0,
         "7001:1:0 7001:2:0 7002:1:0 7002:2:0", kAsPassed},
        {"a stay without an open top-level business", "UPDATE balbsn SET opstate = 30 WHERE bsnid IN (9001, 9005)", 0,
         "", 0, 0, "7001:1:0 7001:2:0 7002:1:0 7002:2:0 7008:1:0", kAsPassed},
        {"a cycle in the chain ends the walk", "UPDATE balbsn SET bsnidp = 9003 WHERE bsnid = 9001", 0, "", 9003, 0,
         "7003:1:1 7004:1:1 7005:1:1", kAsPassed},
        {"a parent without a row of its own ends the chain", "UPDATE balbsn SET bsnidp = 9999 WHERE bsnid = 9001", 0,
         "", 9003, 0, "7003:1:1 7004:1:1 7005:1:1", kAsPassed},
    };
    return cases;
}

class BusinessDetails : public TransferFixture {};

TEST_P(BusinessDetails, SelectsTheLinesOfEachWayWithTheirFlag) {
    KeepTables(db, {"balbsn"});
    auto client = newClient();
    for (const DetailsCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        PutBackTables(db, {"balbsn"});
        if (*c.setup) db.exec(c.setup);
        const DetailsReply reply = client->details(5003, c.bedChgId, c.feeDate, c.bsnId, c.all);
        EXPECT_EQ(reply.hr, S_OK) << reply.comError;
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(reply.rows ? Rows(*reply.rows) : kAsPassed, c.rows);
    }
}

TEST_P(BusinessDetails, EveryWayGivesTheSameColumns) {
    auto client = newClient();
    const std::vector<std::string> expected = {
        "ID",     "RPDATE",   "PATID",   "RPSTATE", "BEDCHGID", "DEPID",    "INPSTF",   "GATSTF",   "EXESTF",
        "WASSTF", "DOC",      "KIND",    "BSNID",   "WASDATE",  "EXEDEP",   "EXEDATE",  "RPFSTATE", "RPIDN",
        "RPIDO",  "RPTM",     "CRTKD",   "RPCID",   "SEQID",    "FEEID",    "FEENM",    "DOSAGE",   "FEQID",
        "USGID",  "EXEDAYS",  "QTY",     "FUQTY",   "PRICE",    "SPCPRC",   "EXEDEPC",  "RPCSTATE", "DEPNM",
        "GATSTFNM", "WASSTFNM", "DOCNM", "FEENUM",  "FEQNM",    "USGNM",    "KINDNM",   "EXEDEPNM", "INPSTFNM",
        "PREB"};
    for (const auto& [all, bsnId] : std::vector<std::pair<int, int>>{{1, 0}, {0, 9003}, {0, 0}}) {
        const DetailsReply reply = client->details(5003, 0, "", bsnId, all);
        ASSERT_TRUE(reply.rows) << reply.comError;
        std::vector<std::string> names;
        for (const auto& f : reply.rows->fields) names.push_back(f.name);
        EXPECT_EQ(names, expected);
    }
    // The display names come along: line 7003/1 was prescribed by doctor 2 in 101.
    const DetailsReply one = client->details(5003, 0, "", 9001, 0);
    ASSERT_TRUE(one.rows);
    ASSERT_EQ(one.rows->rows.size(), 1u);
    const auto& row = one.rows->rows[0];
    EXPECT_EQ(row.values[35], Value("内科一病区"));
    EXPECT_EQ(row.values[38], Value("王建国"));
    EXPECT_EQ(row.values[39], Value(db.scalar("SELECT numcode FROM fees WHERE id = 102")));
}

// The fee date is bound, not written into the statement: a text that is no
// date fails the call and can change nothing about which rows are read.
TEST_P(BusinessDetails, AFeeDateThatIsNoDateFailsTheCall) {
    auto client = newClient();
    const struct {
        const char* date;
        const char* message;
    } cases[] = {
        {"2026-03-03' OR '1'='1", "'2026-03-03' OR '1'='1' is not a valid date"},
        {"2026-03-03'", "'2026-03-03'' is not a valid date"},
        {"2026-3-3", "'2026-3-3' is not a valid date"},
        {"2026-13-01", "date/time field value out of range: \"2026-13-01 23:59:59\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        const DetailsReply reply = client->details(5003, 0, c.date, 0, 0);
        EXPECT_EQ(reply.hr, E_UNEXPECTED);
        EXPECT_EQ(reply.comError, c.message);
        EXPECT_EQ(reply.error, kAsPassed);
        EXPECT_FALSE(reply.rows);
    }
}

// The business is there when its state is read and gone when the chain is
// walked: BALBSN stands in for a view that shows business 9003 to the first
// read only.
TEST_P(BusinessDetails, ABusinessThatVanishesBetweenTheTwoReads) {
    db.exec("ALTER TABLE balbsn RENAME TO balbsn_rows; CREATE SEQUENCE balbsn_reads;"
            "CREATE VIEW balbsn AS SELECT * FROM balbsn_rows WHERE bsnid <> 9003 OR nextval('balbsn_reads') = 1");
    auto client = newClient();
    const DetailsReply reply = client->details(5003, 0, "", 9003, 0);
    EXPECT_EQ(reply.hr, S_OK) << reply.comError;
    EXPECT_EQ(reply.error, "未能找到指定业务记录");
    EXPECT_FALSE(reply.rows);
    EXPECT_EQ(db.scalar("SELECT last_value FROM balbsn_reads"), "2");  // both reads reached the view
}

INSTANTIATE_TEST_SUITE_P(Roads, BusinessDetails, ::testing::Values(Road::InProcess, Road::OverHttp), RoadName);

}  // namespace
}  // namespace oriel::test
