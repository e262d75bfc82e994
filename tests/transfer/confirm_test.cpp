// Confirm: a client reads a transfer bill through dspMain, moves its header
// and lines on (or back) in a client dataset and confirms the change log; the
// stock of every department and material is compared before and after.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/transfer/transfer_client.h"

namespace oriel::test {
namespace {

std::string Changed(int billId) { return "单号:" + std::to_string(billId) + " 的资料已改变，请刷新资料在操作!!"; }

// Another field the client changed: on line `sno`, or on the header (sno 0).
struct Edit {
    int sno;
    const char* field;
    Value value;
};

struct ConfirmCase {
    const char* what;
    const char* before;  // SQL before the client reads the bill
    int bill;
    std::optional<int> header;  // the header's new state
    std::map<int, int> lines;   // SNO -> new state
    std::vector<Edit> edits;
    const char* after;  // SQL after the read: someone else's change
    bool confirmed;
    std::string error;  // v_Error after the call
    Stock moves;
    std::string states;  // the bill's states afterwards (BillStates)
    const char* check = "";  // SQL whose answer must be `answer`
    const char* answer = "";
    bool addsLine = false;  // the client also appends a line
};

packet::Packet ChangeLog(const packet::Packet& bill, const ConfirmCase& c) {
    packet::ClientDataSet cds("client");
    cds.load(bill);
    for (const auto& [sno, state] : c.lines) {
        packet::ClientDataSet& line = Line(cds, sno);
        line.edit();
        line.fieldByName("STATE").setValue(Value(state));
        line.post();
    }
    for (const Edit& e : c.edits) {
        packet::ClientDataSet& row = e.sno == 0 ? cds : Line(cds, e.sno);
        row.edit();
        row.fieldByName(e.field).setValue(e.value);
        row.post();
    }
    if (c.addsLine) {
        packet::ClientDataSet& lines = cds.fieldByName("qryBody").nestedDataSet();
        lines.append();
        lines.fieldByName("BILLID").setValue(Value(c.bill));
        lines.fieldByName("SNO").setValue(Value(9));
        lines.fieldByName("MATID").setValue(Value(105));
        lines.fieldByName("QTY").setValue(Value(1.0));
        lines.fieldByName("STATE").setValue(Value(10));
        lines.post();
    }
    if (c.header) {
        cds.edit();
        cds.fieldByName("STATE").setValue(Value(*c.header));
        cds.post();
    }
    return cds.delta();
}

// Bills of kinds 2 and 3 (the demo has kinds 1, 4 and 5), into ward 105, which
// holds no stock at all.
constexpr const char* kKindTwoAndThree =
    "INSERT INTO mattranp (billid, billdate, depfrom, depto, matkdid, billkd, billstf, state, relabill) VALUES"
    " (901, '2026-03-07', 202, 105, 4, 3, 10, 15, 0), (902, '2026-03-07', 202, 105, 4, 3, 10, 25, 0),"
    " (903, '2026-03-07', 202, 201, 2, 2, 10, 0, 0);"
    "INSERT INTO mattranc (billid, sno, matid, qty, unit, price, state, relabill) VALUES"
    " (901, 1, 106, 30, '包', 2, 15, 0), (902, 1, 107, 8, '支', 0.8, 25, 0), (903, 1, 104, 20, '瓶', 25.8, 0, 0)";
constexpr const char* kSent301 = "UPDATE mattranp SET state = 10 WHERE billid = 301; UPDATE mattranc SET state = 10 WHERE billid = 301";
constexpr const char* kDone303 = "UPDATE mattranp SET state = 10 WHERE billid = 303; UPDATE mattranc SET state = 10 WHERE billid = 303";

// Demo bills: 301 kind 1, state 0, 201 -> 101, lines 101 x5, 102 x3; 302 kind 1,
// state 10, 201 -> 102, line 103 x20; 303 kind 4, state 0, 101 -> 201, line
// 101 x2; 304 kind 1, state 20, 201 -> 101, lines 103 x20, 107 x50; 305 kind
// 5, state 0, 202 -> 201, lines 106 x100, 107 x500.
const std::vector<ConfirmCase>& Cases() {
    static const std::vector<ConfirmCase> cases = {
        {"kind 1, 0 -> 10: the lines leave the sending department", "", 301, 10, {{1, 10}, {2, 10}}, {}, "", true,
         kAsPassed, {{{201, 101}, -5}, {{201, 102}, -3}}, "10 1:10 2:10"},
        {"kind 1, 10 -> 20: they reach the receiving department, a new material gets a row", kSent301, 301, 20,
         {{1, 20}, {2, 20}}, {}, "", true, kAsPassed, {{{101, 101}, 5}, {{101, 102}, 3}}, "20 1:20 2:20",
         "SELECT unit || ' ' || price::float8 || ' ' || matkdid FROM depstock WHERE depid = 101 AND matid = 102",
         "盒 28 1"},
        {"kind 1, 10 -> 0: back into the sending department", "", 302, 0, {{1, 0}}, {}, "", true, kAsPassed,
         {{{201, 103}, 20}}, "0 1:0"},
        {"kind 1, 20 -> 10: out of the receiving department again", "", 304, 10, {{1, 10}, {2, 10}}, {}, "", true,
         kAsPassed, {{{101, 103}, -20}, {{101, 107}, -50}}, "10 1:10 2:10"},
        {"kind 3, 15 -> 25 into a ward without stock", kKindTwoAndThree, 901, 25, {{1, 25}}, {}, "", true, kAsPassed,
         {{{105, 106}, 30}}, "25 1:25",
         "SELECT unit || ' ' || price::float8 || ' ' || matkdid FROM depstock WHERE depid = 105 AND matid = 106",
         "包 2 4"},
        {"kind 3, 25 -> 15: a new row may start below zero", kKindTwoAndThree, 902, 15, {{1, 15}}, {}, "", true,
         kAsPassed, {{{105, 107}, -8}}, "15 1:15"},
        {"kind 2, 0 -> 10", kKindTwoAndThree, 903, 10, {{1, 10}}, {}, "", true, kAsPassed, {{{202, 104}, -20}},
         "10 1:10"},
        {"kind 4, leaving state 0: from the sending into the receiving department at once", "", 303, 10, {{1, 10}},
         {}, "", true, kAsPassed, {{{101, 101}, -2}, {{201, 101}, 2}}, "10 1:10"},
        {"kind 4, back to state 0: the quantity returns", kDone303, 303, 0, {{1, 0}}, {}, "", true, kAsPassed,
         {{{101, 101}, 2}, {{201, 101}, -2}}, "0 1:0"},
        {"kind 5, the sending department holds no row of one material: only the receiving side moves",
         "DELETE FROM depstock WHERE depid = 202 AND matid = 106", 305, 10, {{1, 10}, {2, 10}}, {}, "", true,
         kAsPassed, {{{201, 106}, 100}, {{201, 107}, 500}, {{202, 107}, -500}}, "10 1:10 2:10"},
        {"stock may go below zero", "UPDATE depstock SET qty = 1 WHERE depid = 201 AND matid = 101", 301, 10,
         {{1, 10}, {2, 10}}, {}, "", true, kAsPassed, {{{201, 101}, -5}, {{201, 102}, -3}}, "10 1:10 2:10",
         "SELECT qty::float8 FROM depstock WHERE depid = 201 AND matid = 101", "-4"},
        {"only lines change: the header keeps its state", "", 302, std::nullopt, {{1, 20}}, {}, "", true, kAsPassed,
         {{{102, 103}, 20}}, "10 1:20"},

        // Refused: the stock and the bill stay as they were.
        {"the header was moved by another client since the read", "", 301, 10, {{1, 10}, {2, 10}}, {},
         "UPDATE mattranp SET state = 10 WHERE billid = 301", false, Changed(301), {}, "10 1:0 2:0"},
        {"kind 4 already confirmed by another client", "", 303, 10, {{1, 10}}, {}, kDone303, false, Changed(303), {},
         "10 1:10"},
        {"a bill no longer in the database", "", 305, 10, {{1, 10}, {2, 10}}, {},
         "DELETE FROM mattranc WHERE billid = 305; DELETE FROM mattranp WHERE billid = 305", false, Changed(305), {},
         "-"},
        {"a line moved by another client since the read", "", 301, 10, {{1, 10}, {2, 10}}, {},
         "UPDATE mattranc SET state = 10 WHERE billid = 301 AND sno = 2", false, Changed(301), {}, "0 1:0 2:10"},
        {"a line whose state does not change (nothing is carried over from the line before)", "", 301, 10,
         {{1, 10}}, {{2, "DSPT", Value("补记")}}, "", false, "单号:301 序号:2 的状态由0改为0，不能确认!!", {},
         "0 1:0 2:0"},
        {"a line state pair outside the steps refuses the whole bill", "", 301, 10, {{1, 10}, {2, 20}}, {}, "", false,
         "单号:301 序号:2 的状态由0改为20，不能确认!!", {}, "0 1:0 2:0"},
        {"kind 4 between two states other than 0", kDone303, 303, 20, {{1, 20}}, {}, "", false,
         "单号:303 序号:1 的状态由10改为20，不能确认!!", {}, "10 1:10"},
        {"a quantity edited along with the state", "", 301, 10, {{1, 10}, {2, 10}}, {{1, "QTY", Value(50.0)}}, "",
         false, Changed(301), {}, "0 1:0 2:0"},
        {"a quantity changed by another client since the read", "", 301, 10, {{1, 10}, {2, 10}}, {},
         "UPDATE mattranc SET qty = 7 WHERE billid = 301 AND sno = 1", false, Changed(301), {}, "0 1:0 2:0"},
        {"a receiving department edited along with the state", "", 301, 10, {{1, 10}, {2, 10}},
         {{0, "DEPTO", Value(104)}}, "", false, Changed(301), {}, "0 1:0 2:0"},
        {"a line the client added", "", 301, 10, {{1, 10}, {2, 10}}, {}, "", false, Changed(301), {}, "0 1:0 2:0", "",
         "", true},
        {"another bill kind changes nothing", "UPDATE mattranp SET billkd = 6 WHERE billid = 301", 301, 10,
         {{1, 10}, {2, 10}}, {}, "", false, kAsPassed, {}, "0 1:0 2:0"},
        {"kinds 1 to 3: a database failure leaves v_Error as passed",
         "UPDATE depstock SET qty = -9999999999 WHERE depid = 201 AND matid = 101", 301, 10, {{1, 10}, {2, 10}}, {},
         "", false, kAsPassed, {}, "0 1:0 2:0"},
        {"kinds 4 and 5: a database failure is reported with a full stop",
         "UPDATE depstock SET qty = 9999999999 WHERE depid = 201 AND matid = 101", 303, 10, {{1, 10}}, {}, "", false,
         "numeric field overflow.", {}, "0 1:0"},
    };
    return cases;
}

class Confirming : public TransferFixture {};

TEST_P(Confirming, MovesStockByTheStepsOfEachKindAndRefusesWhatWouldMoveItWrongly) {
    const auto kTables = {"mattranp", "mattranc", "depstock"};
    KeepTables(db, kTables);
    auto client = newClient();
    for (const ConfirmCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        PutBackTables(db, kTables);
        if (*c.before) db.exec(c.before);
        const packet::Packet log = ChangeLog(client->bill(c.bill), c);
        if (*c.after) db.exec(c.after);
        const Stock before = ReadStock(db);

        const ConfirmReply reply = client->confirm(log);
        EXPECT_EQ(reply.hr, S_OK);
        EXPECT_EQ(reply.confirmed, c.confirmed);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(ShowStock(StockMoves(before, ReadStock(db))), ShowStock(c.moves));
        EXPECT_EQ(BillStates(db, c.bill), c.states);
        if (*c.check) EXPECT_EQ(db.scalar(c.check), c.answer);
        EXPECT_EQ(OpenTransactions(db), "0");
    }
}

TEST_P(Confirming, TheSameChangeLogTwiceMovesTheStockOnce) {
    auto client = newClient();
    for (int bill : {303, 305}) {  // kinds 4 and 5
        SCOPED_TRACE(bill);
        packet::ClientDataSet cds("client");
        cds.load(client->bill(bill));
        packet::ClientDataSet& lines = cds.fieldByName("qryBody").nestedDataSet();
        for (lines.first(); !lines.eof(); lines.next()) {
            lines.edit();
            lines.fieldByName("STATE").setValue(Value(10));
            lines.post();
        }
        cds.edit();
        cds.fieldByName("STATE").setValue(Value(10));
        cds.post();
        const packet::Packet log = cds.delta();

        const Stock before = ReadStock(db);
        EXPECT_TRUE(client->confirm(log).confirmed);
        const Stock once = ReadStock(db);
        const ConfirmReply again = client->confirm(log);
        EXPECT_FALSE(again.confirmed);
        EXPECT_EQ(again.error, Changed(bill));
        EXPECT_EQ(ReadStock(db), once);
        EXPECT_NE(once, before);
    }
}

TEST_P(Confirming, AChangeLogThatIsNoBillIsAComFailure) {
    auto client = newClient();
    packet::ClientDataSet staff("client");
    staff.load(packet::decodeXml(R"(<?xml version="1.0" encoding="UTF-8"?><DATAPACKET Version="2.0"><METADATA>)"
                                 R"(<FIELDS><FIELD attrname="ID" fieldtype="i4"/></FIELDS><PARAMS/></METADATA>)"
                                 R"(<ROWDATA><ROW ID="1"/></ROWDATA></DATAPACKET>)"));
    staff.edit();
    staff.fieldByName("ID").setValue(Value(2));
    staff.post();
    const Stock before = ReadStock(db);
    const ConfirmReply reply = client->confirm(staff.delta());
    EXPECT_EQ(reply.hr, E_UNEXPECTED);
    EXPECT_EQ(reply.error, kAsPassed);
    EXPECT_EQ(ReadStock(db), before);
    EXPECT_EQ(OpenTransactions(db), "0");
}

INSTANTIATE_TEST_SUITE_P(Roads, Confirming, ::testing::Values(Road::InProcess, Road::OverHttp), RoadName);

}  // namespace
}  // namespace oriel::test
