// Saving transfer bills through dspMain (AS_ApplyUpdates) as a ward client
// does, and what that does to the application bills they were made from.
#include <gtest/gtest.h>

#include <vector>

#include "platform/automation/oledate.h"
#include "tests/transfer/transfer_client.h"

namespace oriel::test {
namespace {

// An application bill's state and the transfer bill it names ("20 950", "0 -").
std::string Application(const TestDatabase& db, int billId) {
    return db.scalar("SELECT state || ' ' || COALESCE(relbill::text, '-') FROM mataplp WHERE billid = " +
                     std::to_string(billId));
}

bool BillExists(const TestDatabase& db, int billId) {
    return db.scalar("SELECT count(*) FROM mattranp WHERE billid = " + std::to_string(billId)) == "1";
}

// The error of the first failed row of an error packet.
std::string ErrorMessage(const packet::Packet& errors) {
    for (std::size_t i = 0; i < errors.fields.size(); ++i)
        if (errors.fields[i].name == "ERROR_MESSAGE") return errors.rows.at(0).values.at(i).text();
    return "no ERROR_MESSAGE";
}

struct NewBill {
    int billId;
    int state;
    Value relabill;
};

// The change log of a client that adds these bills, one line each.
packet::Packet Added(Client& client, const std::vector<NewBill>& bills) {
    packet::ClientDataSet cds("client");
    cds.load(client.bill(-1));  // no such bill: the fields only
    packet::ClientDataSet& lines = cds.fieldByName("qryBody").nestedDataSet();
    for (const NewBill& b : bills) {
        cds.append();
        cds.fieldByName("BILLID").setValue(Value(b.billId));
        cds.fieldByName("BILLDATE").setValue(Value(OleDate{46088.375}));
        cds.fieldByName("DEPFROM").setValue(Value(201));
        cds.fieldByName("DEPTO").setValue(Value(102));
        cds.fieldByName("MATKDID").setValue(Value(1));
        cds.fieldByName("BILLKD").setValue(Value(1));
        cds.fieldByName("BILLSTF").setValue(Value(7));
        cds.fieldByName("STATE").setValue(Value(b.state));
        cds.fieldByName("RELABILL").setValue(b.relabill);
        cds.post();
        lines.append();
        lines.fieldByName("BILLID").setValue(Value(b.billId));
        lines.fieldByName("SNO").setValue(Value(1));
        lines.fieldByName("MATID").setValue(Value(103));
        lines.fieldByName("QTY").setValue(Value(30.0));
        lines.fieldByName("STATE").setValue(Value(b.state));
        lines.fieldByName("RELABILL").setValue(b.relabill);
        lines.post();
    }
    return cds.delta();
}

// The change log of a client that deletes the bill.
packet::Packet Deleted(Client& client, int billId) {
    packet::ClientDataSet cds("client");
    cds.load(client.bill(billId));
    cds.deleteRecord();
    return cds.delta();
}

class LinkingApplications : public TransferFixture {};

TEST_P(LinkingApplications, InsertingLinksTheApplicationAndDeletingFreesIt) {
    auto client = newClient();
    SaveReply saved = client->save(Added(*client, {{950, 0, Value(402)}}), 0);
    ASSERT_EQ(saved.hr, S_OK);
    EXPECT_EQ(saved.errorCount, 0);
    EXPECT_EQ(Application(db, 402), "20 950");
    EXPECT_EQ(BillStates(db, 950), "0 1:0");

    SaveReply deleted = client->save(Deleted(*client, 950), 0);
    ASSERT_EQ(deleted.hr, S_OK);
    EXPECT_EQ(deleted.errorCount, 0);
    EXPECT_EQ(Application(db, 402), "0 -");
    EXPECT_FALSE(BillExists(db, 950));
}

TEST_P(LinkingApplications, OnlyABillInStateZeroThatNamesAnApplicationTouchesOne) {
    auto client = newClient();
    const std::vector<NewBill> untouched = {{951, 0, Value(0)}, {952, 0, Value()}, {953, 10, Value(402)}};
    SaveReply saved = client->save(Added(*client, untouched), 0);
    ASSERT_EQ(saved.hr, S_OK);
    EXPECT_EQ(saved.errorCount, 0);
    EXPECT_EQ(Application(db, 402), "0 -");
    for (int bill : {951, 952, 953}) EXPECT_TRUE(BillExists(db, bill)) << bill;

    // A modification of a linked bill changes nothing either (304 is 401's).
    packet::ClientDataSet cds("client");
    cds.load(client->bill(304));
    cds.edit();
    cds.fieldByName("HDLSTF").setValue(Value(10));
    cds.post();
    EXPECT_EQ(client->save(cds.delta(), 0).errorCount, 0);
    EXPECT_EQ(Application(db, 401), "20 304");
}

// With MaxErrors -1 the save goes on past a failed bill and commits the rest:
// the failed bill's application must stay as it was.
TEST_P(LinkingApplications, ABillThatFailsToSaveLeavesItsApplicationUnchanged) {
    db.exec("INSERT INTO mataplp (billid, billdate, depfrom, depto, matkdid, billkd, billstf, state, relbill) VALUES"
            " (961, '2026-03-07', 201, 102, 1, 1, 5, 0, NULL), (962, '2026-03-07', 201, 102, 1, 1, 5, 0, NULL),"
            " (963, '2026-03-07', 201, 102, 1, 1, 5, 0, NULL)");
    auto client = newClient();
    // 301 is taken: that insert fails on the key.
    SaveReply saved = client->save(Added(*client, {{971, 0, Value(961)}, {301, 0, Value(962)}, {973, 0, Value(963)}}), -1);
    ASSERT_EQ(saved.hr, S_OK);
    EXPECT_EQ(saved.errorCount, 1);
    ASSERT_TRUE(saved.errors);
    ASSERT_EQ(saved.errors->rows.size(), 1u);
    EXPECT_EQ(saved.errors->rows[0].values[0], Value(301));
    EXPECT_EQ(Application(db, 961), "20 971");
    EXPECT_EQ(Application(db, 962), "0 -");
    EXPECT_EQ(Application(db, 963), "20 973");
    EXPECT_EQ(BillStates(db, 301), "0 1:0 2:0");  // the demo bill, untouched
    EXPECT_EQ(OpenTransactions(db), "0");
}

TEST_P(LinkingApplications, AnApplicationMadeIntoAnotherBillIsNotTakenOver) {
    auto client = newClient();
    SaveReply saved = client->save(Added(*client, {{980, 0, Value(401)}}), -1);
    ASSERT_EQ(saved.hr, S_OK);
    EXPECT_EQ(saved.errorCount, 1);
    ASSERT_TRUE(saved.errors);
    EXPECT_EQ(ErrorMessage(*saved.errors), "申请单:401 已生成调拨单:304，不能重复引用!!");
    EXPECT_EQ(Application(db, 401), "20 304");
    EXPECT_FALSE(BillExists(db, 980));
}

TEST_P(LinkingApplications, DeletingABillFreesOnlyTheApplicationThatNamesIt) {
    // 301 claims application 401, which was made into 304.
    db.exec("UPDATE mattranp SET relabill = 401 WHERE billid = 301");
    auto client = newClient();
    SaveReply deleted = client->save(Deleted(*client, 301), 0);
    ASSERT_EQ(deleted.hr, S_OK);
    EXPECT_EQ(deleted.errorCount, 0);
    EXPECT_FALSE(BillExists(db, 301));
    EXPECT_EQ(Application(db, 401), "20 304");
}

TEST_P(LinkingApplications, ADeleteThatFailsKeepsTheLink) {
    db.exec("INSERT INTO mataplp (billid, billdate, depfrom, depto, matkdid, billkd, billstf, state, relbill) VALUES"
            " (965, '2026-03-07', 201, 102, 1, 1, 5, 20, 966);"
            "INSERT INTO mattranp (billid, billdate, depfrom, depto, matkdid, billkd, billstf, state, relabill) VALUES"
            " (966, '2026-03-07', 201, 102, 1, 1, 7, 0, 965)");
    auto client = newClient();
    const packet::Packet log = Deleted(*client, 966);
    db.exec("UPDATE mattranp SET hdlstf = 10 WHERE billid = 966");  // someone else's change since the read
    SaveReply deleted = client->save(log, -1);
    ASSERT_EQ(deleted.hr, S_OK);
    EXPECT_EQ(deleted.errorCount, 1);
    ASSERT_TRUE(deleted.errors);
    EXPECT_EQ(ErrorMessage(*deleted.errors), "Record not found or changed by another user");
    EXPECT_TRUE(BillExists(db, 966));
    EXPECT_EQ(Application(db, 965), "20 966");
}

INSTANTIATE_TEST_SUITE_P(Roads, LinkingApplications, ::testing::Values(Road::InProcess, Road::OverHttp), RoadName);

}  // namespace
}  // namespace oriel::test
