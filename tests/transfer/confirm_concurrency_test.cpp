// Confirm from several clients at once, each with an object and a session of
// its own. Where the order matters, a session of the test holds the rows the
// confirmations need until they all wait for it, then lets them go.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "tests/transfer/transfer_client.h"

namespace oriel::test {
namespace {

// The change log of a client that moves the header and every line to `state`.
packet::Packet MovedTo(const packet::Packet& bill, int state) {
    packet::ClientDataSet cds("client");
    cds.load(bill);
    packet::ClientDataSet& lines = cds.fieldByName("qryBody").nestedDataSet();
    for (lines.first(); !lines.eof(); lines.next()) {
        lines.edit();
        lines.fieldByName("STATE").setValue(Value(state));
        lines.post();
    }
    cds.edit();
    cds.fieldByName("STATE").setValue(Value(state));
    cds.post();
    return cds.delta();
}

// Kind 1 bills `first`, `first`+1, ... from `from` to `to`, in `state`; bill k
// has one line per material of `materials[k]`, in that order, quantity
// 10 * (k + 1) + the line number.
void AddBills(const TestDatabase& db, int first, int from, int to, int state,
              const std::vector<std::vector<int>>& materials) {
    for (std::size_t k = 0; k < materials.size(); ++k) {
        const std::string id = std::to_string(first + static_cast<int>(k));
        db.exec("INSERT INTO mattranp (billid, billdate, depfrom, depto, matkdid, billkd, billstf, state, relabill) "
                "VALUES (" + id + ", '2026-03-07', " + std::to_string(from) + ", " + std::to_string(to) + ", 1, 1, 7, " +
                std::to_string(state) + ", 0)");
        for (std::size_t n = 0; n < materials[k].size(); ++n)
            db.exec("INSERT INTO mattranc (billid, sno, matid, qty, unit, price, state, relabill) VALUES (" + id + ", " +
                    std::to_string(n + 1) + ", " + std::to_string(materials[k][n]) + ", " +
                    std::to_string(10 * (k + 1) + n + 1) + ", '盒', 1.5, " + std::to_string(state) + ", 0)");
    }
}

// Confirms every log with its own client, all at once; the replies in order.
std::vector<ConfirmReply> ConfirmAtOnce(std::vector<std::unique_ptr<Client>>& clients,
                                        const std::vector<packet::Packet>& logs) {
    std::vector<std::future<ConfirmReply>> running;
    for (std::size_t i = 0; i < logs.size(); ++i)
        running.push_back(std::async(std::launch::async, [&, i] { return clients[i]->confirm(logs[i]); }));
    std::vector<ConfirmReply> replies;
    for (auto& r : running) replies.push_back(r.get());
    return replies;
}

class ConfirmingAtOnce : public TransferFixture {
protected:
    std::vector<std::unique_ptr<Client>> clients(std::size_t n) {
        std::vector<std::unique_ptr<Client>> list;
        for (std::size_t i = 0; i < n; ++i) list.push_back(newClient());
        return list;
    }
};

TEST_P(ConfirmingAtOnce, TwoClientsFromTheSameReadMoveTheStockOnce) {
    auto both = clients(2);
    const packet::Packet log = MovedTo(both[0]->bill(301), 10);
    const Stock before = ReadStock(db);

    Blocker blocker(db);
    blocker.run("SELECT * FROM mattranp WHERE billid = 301 FOR UPDATE");
    auto replies = std::async(std::launch::async, [&] { return ConfirmAtOnce(both, {log, log}); });
    ASSERT_TRUE(LockWaiters(db, 2));
    blocker.commit();
    const auto outcome = replies.get();

    EXPECT_EQ(outcome[0].confirmed + outcome[1].confirmed, 1);
    const ConfirmReply& refused = outcome[0].confirmed ? outcome[1] : outcome[0];
    EXPECT_EQ(refused.error, "单号:301 的资料已改变，请刷新资料在操作!!");
    EXPECT_EQ(ShowStock(StockMoves(before, ReadStock(db))), ShowStock({{{201, 101}, -5}, {{201, 102}, -3}}));
    EXPECT_EQ(BillStates(db, 301), "10 1:10 2:10");
}

// Two bills over the same two stock rows, their lines in opposite orders. Both
// wait for the rows at once; taken in line order, each would hold the row the
// other waits for.
TEST_P(ConfirmingAtOnce, OppositeLineOrdersDoNotDeadlock) {
    AddBills(db, 921, 201, 104, 0, {{101, 102}, {102, 101}});
    auto two = clients(2);
    const std::vector<packet::Packet> logs = {MovedTo(two[0]->bill(921), 10), MovedTo(two[1]->bill(922), 10)};
    const Stock before = ReadStock(db);

    Blocker blocker(db);
    blocker.run("SELECT * FROM depstock WHERE depid = 201 AND matid IN (101, 102) FOR UPDATE");
    auto replies = std::async(std::launch::async, [&] { return ConfirmAtOnce(two, logs); });
    ASSERT_TRUE(LockWaiters(db, 2));
    blocker.commit();
    for (const ConfirmReply& r : replies.get()) {
        EXPECT_TRUE(r.confirmed);
        EXPECT_EQ(r.error, kAsPassed);
    }
    EXPECT_EQ(ShowStock(StockMoves(before, ReadStock(db))), ShowStock({{{201, 101}, -11 - 22}, {{201, 102}, -12 - 21}}));
}

// Two confirmations create the same stock row: a session has inserted it and
// not committed, so both find no row and both wait to insert theirs; the
// session gives up, one insert wins and the other adds to its row.
TEST_P(ConfirmingAtOnce, AStockRowCreatedByTwoAtOnceIsOneRowWithBothQuantities) {
    AddBills(db, 931, 202, 105, 10, {{106}, {106}});
    auto two = clients(2);
    const std::vector<packet::Packet> logs = {MovedTo(two[0]->bill(931), 20), MovedTo(two[1]->bill(932), 20)};

    Blocker blocker(db);
    blocker.run("INSERT INTO depstock (depid, matid, unit, price, matkdid, qty) VALUES (105, 106, '包', 2, 4, 1000)");
    auto replies = std::async(std::launch::async, [&] { return ConfirmAtOnce(two, logs); });
    ASSERT_TRUE(LockWaiters(db, 2));
    blocker.rollback();
    for (const ConfirmReply& r : replies.get()) {
        EXPECT_TRUE(r.confirmed);
        EXPECT_EQ(r.error, kAsPassed);
    }
    EXPECT_EQ(db.scalar("SELECT count(*) || ' ' || sum(qty)::float8 FROM depstock WHERE depid = 105 AND matid = 106"),
              "1 " + std::to_string(11 + 21));
}

// Eight bills from the store into two wards over the same seven materials,
// each in an order of its own: sent at once, then received at once (the
// wards' rows are created by whichever comes first). The stock ends as the
// sum of all lines.
TEST_P(ConfirmingAtOnce, EightClientsOnBillsThatShareStockAddUp) {
    std::vector<std::vector<int>> orders;
    for (int k = 0; k < 8; ++k) {
        std::vector<int> order = {101, 102, 103, 104, 105, 106, 107};
        std::rotate(order.begin(), order.begin() + k % 7, order.end());
        if (k % 2) std::reverse(order.begin(), order.end());
        orders.push_back(order);
    }
    db.exec("DELETE FROM depstock WHERE depid IN (104, 105)");
    // Even bills go to 104, odd ones to 105.
    for (int k = 0; k < 8; ++k) AddBills(db, 941 + k, 202, 104 + k % 2, 0, {orders[k]});
    Stock expected = ReadStock(db);
    for (int k = 0; k < 8; ++k)
        for (std::size_t n = 0; n < orders[k].size(); ++n) {
            // AddBills numbers the quantities of its only bill from 11.
            const double qty = 10 + static_cast<double>(n) + 1;
            expected[{202, orders[k][n]}] -= qty;
            expected[{104 + k % 2, orders[k][n]}] += qty;
        }

    auto eight = clients(8);
    for (int step : {10, 20}) {
        SCOPED_TRACE(step);
        std::vector<packet::Packet> logs;
        for (int k = 0; k < 8; ++k) logs.push_back(MovedTo(eight[k]->bill(941 + k), step));
        Blocker blocker(db);
        // Sending: the store's rows are held; receiving: the wards' bills are.
        blocker.run(step == 10 ? "SELECT * FROM depstock WHERE depid = 202 FOR UPDATE"
                               : "SELECT * FROM mattranp WHERE billid BETWEEN 941 AND 948 FOR UPDATE");
        auto replies = std::async(std::launch::async, [&] { return ConfirmAtOnce(eight, logs); });
        ASSERT_TRUE(LockWaiters(db, 8));
        blocker.commit();
        for (const ConfirmReply& r : replies.get()) {
            EXPECT_TRUE(r.confirmed);
            EXPECT_EQ(r.error, kAsPassed);
        }
    }
    EXPECT_EQ(ShowStock(ReadStock(db)), ShowStock(expected));
}

INSTANTIATE_TEST_SUITE_P(Roads, ConfirmingAtOnce, ::testing::Values(Road::InProcess, Road::OverHttp), RoadName);

}  // namespace
}  // namespace oriel::test
