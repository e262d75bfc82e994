// Ward clients of the transfer-bill methods over a private copy of the demo
// database: server objects called in this process, or created in a real
// orielhost and called over HTTP, behind one small interface, so that every
// case runs both ways. Change logs are made the way a ward client makes
// them: a bill read through dspMain, edited in a client dataset.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/automation/errorinfo.h"
#include "platform/db/connection.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "platform/registry/self_registration.h"
#include "support/test_database.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {

using hosttest::json;

enum class Road { InProcess, OverHttp };

inline std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
    return info.param == Road::InProcess ? "InProcess" : "OverHttp";
}

inline constexpr const char* kAsPassed = "as passed";

struct ConfirmReply {
    HRESULT hr = E_FAIL;
    bool confirmed = false;
    std::string error;  // v_Error after the call (passed in as "as passed")
};

struct DetailsReply {
    HRESULT hr = E_FAIL;
    std::optional<packet::Packet> rows;  // nothing: pvRpData kept "as passed"
    std::string error;                   // pvError after the call
    std::string comError;                // the error information of a COM failure
};

struct SaveReply {
    HRESULT hr = E_FAIL;
    int errorCount = -1;
    std::optional<packet::Packet> errors;
};

class Client {
public:
    virtual ~Client() = default;
    // Bill `billId` through dspMain (AS_GetRecords with BILLID), lines nested.
    virtual packet::Packet bill(int billId) = 0;
    virtual ConfirmReply confirm(const packet::Packet& log) = 0;
    virtual DetailsReply details(int patId, int bedChgId, const std::string& feeDate, int bsnId, int all) = 0;
    // AS_ApplyUpdates on dspMain.
    virtual SaveReply save(const packet::Packet& delta, int maxErrors) = 0;
};

class InProcessClient : public Client {
public:
    explicit InProcessClient(IPublicServer* server) : server_{server} {}

    packet::Packet bill(int billId) override {
        Variant params(std::vector<Variant>{Variant(std::vector<Variant>{Variant("BILLID"), Variant(billId)})});
        Variant data, owner;
        LONG32 recs = 0;
        Bstr provider("dspMain"), command("");
        const HRESULT hr = server_->AS_GetRecords(provider.get(), -1, &recs, 1, command.get(), &params, &owner,
                                                  data.out());
        if (hr != S_OK) throw std::runtime_error("AS_GetRecords failed: " + describe());
        return packet::fromBytes(data.toBytes());
    }

    ConfirmReply confirm(const packet::Packet& log) override {
        Variant data(packet::toBytes(log));
        BSTR error = Bstr(kAsPassed).detach();
        VARIANT_BOOL result = 1;  // neither true nor false: the call must set it
        ConfirmReply reply;
        reply.hr = server_->Confirm(&data, &error, &result);
        reply.error = Bstr::attach(error).toUtf8();
        EXPECT_TRUE(reply.hr != S_OK || result == VARIANT_TRUE || result == VARIANT_FALSE) << result;
        reply.confirmed = result == VARIANT_TRUE;
        return reply;
    }

    DetailsReply details(int patId, int bedChgId, const std::string& feeDate, int bsnId, int all) override {
        Variant data(kAsPassed);
        BSTR error = Bstr(kAsPassed).detach();
        Bstr date(feeDate);
        DetailsReply reply;
        reply.hr = server_->AdRpDtlGetN(patId, bedChgId, date.get(), bsnId, all, &data, &error);
        reply.error = Bstr::attach(error).toUtf8();
        if (reply.hr != S_OK) reply.comError = describe();
        if (data.type() != VT_BSTR) reply.rows = packet::fromBytes(data.toBytes());
        else EXPECT_EQ(data.toText(), kAsPassed);
        return reply;
    }

    SaveReply save(const packet::Packet& delta, int maxErrors) override {
        Bstr provider("dspMain");
        Variant changes(packet::toBytes(delta)), owner, errors;
        LONG32 count = -1;
        SaveReply reply;
        reply.hr = server_->AS_ApplyUpdates(provider.get(), changes, maxErrors, &count, &owner, errors.out());
        reply.errorCount = count;
        if (errors.type() != VT_NULL && errors.type() != VT_EMPTY) reply.errors = packet::fromBytes(errors.toBytes());
        return reply;
    }

private:
    static std::string describe() {
        auto info = GetErrorInfo();
        return info ? info->description : "";
    }
    Ref<IPublicServer> server_;
};

class HttpClient : public Client {
public:
    HttpClient(const hosttest::HostProcess& host) : host_(host), id_(host.create("OrielPublic.PublicServer")) {}

    packet::Packet bill(int billId) override {
        auto r = call("AS_GetRecords", {"dspMain", -1, 0, 1, "", json::array({json::array({"BILLID", billId})}), nullptr});
        if (r["hresult"] != 0) throw std::runtime_error("AS_GetRecords failed: " + r.dump());
        return packet::decodeXml(r["result"]["$packet"].get<std::string>());
    }

    ConfirmReply confirm(const packet::Packet& log) override {
        auto r = call("Confirm", {json{{"$packet", packet::encodeXml(log)}}, kAsPassed});
        ConfirmReply reply;
        reply.hr = r["hresult"].get<HRESULT>();
        reply.error = r["args"][1].get<std::string>();
        if (reply.hr == S_OK) {
            EXPECT_TRUE(r["result"].is_boolean()) << r.dump();
            reply.confirmed = r["result"] == true;
        }
        return reply;
    }

    DetailsReply details(int patId, int bedChgId, const std::string& feeDate, int bsnId, int all) override {
        auto r = call("AdRpDtlGetN", {patId, bedChgId, feeDate, bsnId, all, kAsPassed, kAsPassed});
        DetailsReply reply;
        reply.hr = r["hresult"].get<HRESULT>();
        reply.error = r["args"][6].get<std::string>();
        if (r.contains("error") && r["error"].is_object()) reply.comError = r["error"]["description"];
        const json& data = r["args"][5];
        if (data.is_object()) reply.rows = packet::decodeXml(data["$packet"].get<std::string>());
        else EXPECT_EQ(data, kAsPassed);
        return reply;
    }

    SaveReply save(const packet::Packet& delta, int maxErrors) override {
        auto r = call("AS_ApplyUpdates", {"dspMain", json{{"$packet", packet::encodeXml(delta)}}, maxErrors, 0, nullptr});
        SaveReply reply;
        reply.hr = r["hresult"].get<HRESULT>();
        reply.errorCount = r["args"][3].get<int>();
        if (r["result"].is_object()) reply.errors = packet::decodeXml(r["result"]["$packet"].get<std::string>());
        return reply;
    }

private:
    json call(const std::string& method, const json& args) {
        auto reply = host_.invoke(id_, method, args);
        if (reply.status != 200) throw std::runtime_error(method + " over HTTP: " + reply.text);
        return reply.body;
    }
    const hosttest::HostProcess& host_;
    std::string id_;
};

// A copy of the demo database with the server library beside its ini, and,
// for the HTTP road, that library registered and served by a real host.
class TransferFixture : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        if (GetParam() != Road::OverHttp) return;
        setenv("ORIEL_REGISTRY", workspace_.registry().c_str(), 1);
        auto registered = registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false);
        unsetenv("ORIEL_REGISTRY");
        ASSERT_EQ(registered.hr, S_OK) << registered.message;
        host_ = std::make_unique<hosttest::HostProcess>(workspace_, std::vector<std::string>{"--listen", "127.0.0.1:0"});
    }

    // A new object, of its own session, on the road of this run.
    std::unique_ptr<Client> newClient() {
        if (GetParam() == Road::OverHttp) return std::make_unique<HttpClient>(*host_);
        return std::make_unique<InProcessClient>(library.create());
    }

    TestDatabase db;
    ServerLibrary library{db.dataSource()};

private:
    hosttest::Workspace workspace_;
    std::unique_ptr<hosttest::HostProcess> host_;
};

// Stock per (department, material).
using Stock = std::map<std::pair<int, int>, double>;

inline Stock ReadStock(const TestDatabase& db) {
    Stock stock;
    std::istringstream rows(db.scalar("SELECT string_agg(depid || ' ' || matid || ' ' || qty::float8, ' ') FROM depstock"));
    int dep, mat;
    double qty;
    while (rows >> dep >> mat >> qty) stock[{dep, mat}] = qty;
    return stock;
}

// What changed from `before` to `after`; a new row counts from 0.
inline Stock StockMoves(const Stock& before, const Stock& after) {
    Stock moves;
    for (const auto& [key, qty] : after) {
        const auto was = before.find(key);
        const double change = qty - (was == before.end() ? 0 : was->second);
        if (change != 0) moves[key] = change;
    }
    for (const auto& [key, qty] : before)
        if (!after.count(key)) moves[key] = -qty;
    return moves;
}

inline std::string ShowStock(const Stock& stock) {
    std::string text;
    for (const auto& [key, qty] : stock) {
        std::ostringstream cell;
        cell << key.first << "/" << key.second << ":" << qty << " ";
        text += cell.str();
    }
    return text;
}

// The bill's header state and its line states ("10 1:10 2:10").
inline std::string BillStates(const TestDatabase& db, int billId) {
    const std::string id = std::to_string(billId);
    return db.scalar("SELECT COALESCE((SELECT state::text FROM mattranp WHERE billid = " + id + "), '-') || " +
                     "COALESCE((SELECT string_agg(' ' || sno || ':' || state, '' ORDER BY sno) FROM mattranc " +
                     "WHERE billid = " + id + "), '')");
}

// Copies of the tables, put back before each case of a table of cases.
inline void KeepTables(const TestDatabase& db, std::initializer_list<const char*> tables) {
    for (const char* t : tables) db.exec(std::string("CREATE TABLE kept_") + t + " AS SELECT * FROM " + t);
}
inline void PutBackTables(const TestDatabase& db, std::initializer_list<const char*> tables) {
    for (const char* t : tables)
        db.exec(std::string("DELETE FROM ") + t + "; INSERT INTO " + t + " SELECT * FROM kept_" + t);
}

// Waits until `count` sessions of the database wait for a lock; false when
// they do not within half a minute.
inline bool LockWaiters(const TestDatabase& db, int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                            "AND wait_event_type = 'Lock'";
    while (std::chrono::steady_clock::now() < end) {
        if (db.scalar(sql) == std::to_string(count)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Another session of the database that holds what its statements lock
// until it ends.
class Blocker {
public:
    explicit Blocker(const TestDatabase& db) : connection_(db.connectionString()) {
        connection_.open();
        connection_.beginTrans();
    }
    void run(const std::string& sql) { connection_.executeDirect(sql); }
    void commit() { connection_.commitTrans(); }
    void rollback() { connection_.rollbackTrans(); }

private:
    db::Connection connection_;
};

// Moves to line `sno` of the bill's nested lines.
inline packet::ClientDataSet& Line(packet::ClientDataSet& bill, int sno) {
    packet::ClientDataSet& lines = bill.fieldByName("qryBody").nestedDataSet();
    for (lines.first(); !lines.eof(); lines.next())
        if (lines.fieldByName("SNO").asInteger() == sno) return lines;
    throw std::runtime_error("the bill has no line " + std::to_string(sno));
}

}  // namespace oriel::test
