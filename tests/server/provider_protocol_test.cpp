// The rest of IAppServer on a server object over a copy of the demo data:
// a provider's parameters, data requests, row requests, and the votes each
// call leaves in the transaction server's object context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/errorinfo.h"
#include "platform/automation/object_context.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "server_fixture.h"
#include "support/test_database.h"

namespace oriel::test {
namespace {

packet::Packet asPacket(const VARIANT& v) { return packet::fromBytes(Variant(v).toBytes()); }

Variant params(std::vector<std::pair<std::string, Variant>> list) {
    std::vector<Variant> items;
    for (auto& [name, value] : list) items.emplace_back(std::vector<Variant>{Variant(name), value});
    return Variant(items);
}

// An object context that records the votes of the calls run inside it.
class VoteRecorder final : public IObjectContext {
public:
    std::vector<std::string> votes;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = iid == IID_IUnknown || iid == IID_IObjectContext ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(REFCLSID, REFIID, void** object) override {
        *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetComplete() override {
        votes.push_back("complete");
        return S_OK;
    }
    HRESULT SetAbort() override {
        votes.push_back("abort");
        return S_OK;
    }
    HRESULT EnableCommit() override { return S_OK; }
    HRESULT DisableCommit() override { return S_OK; }
    std::int32_t IsInTransaction() override { return 0; }
    std::int32_t IsSecurityEnabled() override { return 0; }
};

class ProviderProtocol : public ::testing::Test {
protected:
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};

    HRESULT getRecords(const std::string& provider, Variant in = Variant()) {
        LONG32 recs = 0;
        Variant owner, data;
        Bstr name(provider), none;
        return server->AS_GetRecords(name.get(), -1, &recs, 1, none.get(), &in, &owner, data.out());
    }
    // AS_RowRequest for the row whose fields have these values.
    packet::Packet rowRequest(const std::string& provider, std::vector<std::pair<std::string, Value>> key,
                              LONG32 requestType) {
        packet::Packet wanted;
        packet::Row row;
        for (auto& [name, value] : key) {
            packet::Field f;
            f.name = name;
            f.type = value.kind() == Value::Kind::Text ? packet::FieldType::String : packet::FieldType::Int32;
            f.width = 40;
            wanted.fields.push_back(f);
            row.values.push_back(value);
        }
        wanted.rows.push_back(row);
        Variant request(packet::toBytes(wanted)), owner, answer;
        Bstr name(provider);
        EXPECT_EQ(server->AS_RowRequest(name.get(), request, requestType, &owner, answer.out()), S_OK) << lastError();
        return answer.isNull() || answer.isEmpty() ? packet::Packet{} : asPacket(answer);
    }
    std::string lastError() {
        auto info = GetErrorInfo();
        return info ? info->description : "";
    }
};

constexpr LONG32 foRecord = 1, foDetails = 4;

TEST_F(ProviderProtocol, GetParamsAnswersTheDatasetsParameters) {
    struct Case {
        const char* provider;
        std::vector<std::tuple<std::string, std::string, std::int32_t, std::int32_t>> want;  // name, value, type, direction
    };
    const Case cases[] = {
        {"dspQryPatCost", {{"pPatId", "", 3, 1}, {"pFeeKd", "", 3, 1}}},
        {"dspActStaff", {{"STFID", "2", 3, 1}}},  // the design-time value
        {"dspUpdPatCost", {{"I_PATID", "", 3, 1}, {"I_STF", "", 3, 1}, {"O_RESULT", "", 3, 2}}},
        {"dspInfect", {}},
        {"dspTmp", {}},  // no dataset yet: no parameters, no failure
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        Variant owner, result;
        Bstr name(c.provider);
        ASSERT_EQ(server->AS_GetParams(name.get(), &owner, result.out()), S_OK) << lastError();
        ASSERT_TRUE(result.isArray());
        ASSERT_EQ(result.count(), static_cast<std::int32_t>(c.want.size()));
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            Variant item = result.get(static_cast<std::int32_t>(i));
            auto& [pname, value, type, direction] = c.want[i];
            EXPECT_EQ(item.get(0).toText(), pname);
            EXPECT_EQ(item.get(1).isNull() ? "" : item.get(1).toText(), value);
            EXPECT_EQ(item.get(2).toInt32(), type);
            EXPECT_EQ(item.get(3).toInt32(), direction);
        }
    }
    // The values a request assigned are the ones reported afterwards.
    ASSERT_EQ(getRecords("dspQryPatCost", params({{"pPatId", Variant(5003)}, {"pFeeKd", Variant(1)}})), S_OK);
    Variant owner, result;
    Bstr name("DSPQRYPATCOST");
    ASSERT_EQ(server->AS_GetParams(name.get(), &owner, result.out()), S_OK);
    EXPECT_EQ(result.get(0).get(1).toInt32(), 5003);
    EXPECT_EQ(result.get(1).get(1).toInt32(), 1);

    Bstr unknown("dspNoSuch");
    EXPECT_EQ(server->AS_GetParams(unknown.get(), &owner, result.out()), E_UNEXPECTED);
    EXPECT_EQ(lastError(), "Provider not exported: dspNoSuch");
}

TEST_F(ProviderProtocol, DataRequestAnswersNullForEveryProvider) {
    Variant data(std::string("anything")), result(7);
    Bstr name("DspStaff");
    EXPECT_EQ(server->AS_DataRequest(name.get(), data, result.out()), S_OK);
    EXPECT_TRUE(result.isNull());
    Bstr unknown("dspNoSuch");
    EXPECT_EQ(server->AS_DataRequest(unknown.get(), data, result.out()), E_UNEXPECTED);
    EXPECT_EQ(lastError(), "Provider not exported: dspNoSuch");
}

// The row the client names by the fields used to find rows, or none; never
// another row.
TEST_F(ProviderProtocol, RowRequestAnswersTheNamedRowOrNone) {
    ASSERT_EQ(getRecords("DspStaff"), S_OK) << lastError();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Value>> key;
        LONG32 type;
        int wantId;  // 0: no row
    };
    const Case cases[] = {
        {"by its key", {{"ID", Value(3)}}, foRecord, 3},
        {"by two fields that agree", {{"ID", Value(3)}, {"NUMCODE", Value(db.scalar("SELECT numcode FROM staff WHERE id=3"))}}, foRecord, 3},
        {"a field that disagrees", {{"ID", Value(3)}, {"NUMCODE", Value("no such code")}}, foRecord, 0},
        {"no such row", {{"ID", Value(999)}}, foRecord, 0},
        {"only a field not used to find rows", {{"DEPNM", Value("no such department")}}, foRecord, 0},
        {"a field the dataset does not have", {{"NOSUCHFIELD", Value(1)}}, foRecord, 0},
        {"neither record nor details asked for", {{"ID", Value(3)}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        packet::Packet answer = rowRequest("DspStaff", c.key, c.type);
        ASSERT_EQ(answer.fields.size(), 15u);  // the metadata comes all the same
        if (c.wantId == 0) {
            EXPECT_TRUE(answer.rows.empty());
        } else {
            ASSERT_EQ(answer.rows.size(), 1u);
            EXPECT_EQ(answer.rows[0].values[0], Value(c.wantId));
        }
    }

    // A master row with its nested lines when details are asked for.
    ASSERT_EQ(getRecords("dspMain", params({{"BILLID", Variant(301)}})), S_OK) << lastError();
    packet::Packet withDetails = rowRequest("dspMain", {{"BILLID", Value(301)}}, foRecord | foDetails);
    ASSERT_EQ(withDetails.rows.size(), 1u);
    ASSERT_EQ(withDetails.rows[0].details.size(), 1u);
    EXPECT_EQ(withDetails.rows[0].details[0].size(), 2u);
    packet::Packet recordOnly = rowRequest("dspMain", {{"BILLID", Value(301)}}, foRecord);
    ASSERT_EQ(recordOnly.rows.size(), 1u);
    EXPECT_TRUE(recordOnly.rows[0].details.empty() || recordOnly.rows[0].details[0].empty());
}

// Each IAppServer call votes once: complete when it succeeds, abort when it
// fails; AS_ApplyUpdates completes only when its errors stay within the
// caller's maximum (-1: any number). The object's own methods do not vote.
TEST_F(ProviderProtocol, EveryProviderCallVotesInTheObjectContext) {
    VoteRecorder context;
    ObjectContextScope scope(&context);
    auto votesOf = [&](auto call) {
        context.votes.clear();
        call();
        return context.votes;
    };
    using Votes = std::vector<std::string>;
    const Votes complete{"complete"}, abort{"abort"};

    Variant names, owner, result;
    EXPECT_EQ(votesOf([&] { server->AS_GetProviderNames(names.out()); }), complete);
    EXPECT_EQ(votesOf([&] { getRecords("DspStaff"); }), complete);
    EXPECT_EQ(votesOf([&] { getRecords("dspNoSuch"); }), abort);
    EXPECT_EQ(votesOf([&] { getRecords("dspTmp"); }), abort);  // no dataset yet
    Bstr staff("DspStaff"), unknown("dspNoSuch");
    EXPECT_EQ(votesOf([&] { server->AS_GetParams(staff.get(), &owner, result.out()); }), complete);
    EXPECT_EQ(votesOf([&] { server->AS_GetParams(unknown.get(), &owner, result.out()); }), abort);
    EXPECT_EQ(votesOf([&] { server->AS_DataRequest(staff.get(), Variant(), result.out()); }), complete);
    EXPECT_EQ(votesOf([&] { rowRequest("DspStaff", {{"ID", Value(3)}}, foRecord); }), complete);
    EXPECT_EQ(votesOf([&] { server->AS_RowRequest(staff.get(), Variant(std::string("not a packet")), foRecord, &owner,
                                                  result.out()); }),
              abort);
    Variant procParams = params({{"I_PATID", Variant(5003)}, {"I_STF", Variant(1)}});
    Bstr proc("dspUpdPatCost"), none;
    EXPECT_EQ(votesOf([&] { server->AS_Execute(proc.get(), none.get(), &procParams, &owner); }), complete);
    Bstr text("SELECT 1 FROM DUAL");
    EXPECT_EQ(votesOf([&] { server->AS_Execute(staff.get(), text.get(), &procParams, &owner); }), abort);

    // A change of staff 3 applies once; the same change again finds no row
    // (one error) and is voted on against the caller's maximum.
    Variant data;
    LONG32 recs = 0;
    Variant in;
    ASSERT_EQ(server->AS_GetRecords(staff.get(), -1, &recs, 1, none.get(), &in, &owner, data.out()), S_OK);
    packet::ClientDataSet rows;
    rows.load(asPacket(data));
    while (rows.fieldByName("ID").asInteger() != 3) rows.next();
    rows.edit();
    rows.fieldByName("PYCODE").setValue(Value("VOTE"));
    rows.post();
    Variant delta(packet::toBytes(rows.delta()));
    struct Apply {
        LONG32 maxErrors;
        LONG32 errors;
        Votes votes;
    };
    const Apply applies[] = {{0, 0, complete}, {0, 1, abort}, {1, 1, complete}, {-1, 1, complete}};
    for (const auto& a : applies) {
        SCOPED_TRACE("MaxErrors " + std::to_string(a.maxErrors) + ", errors " + std::to_string(a.errors));
        LONG32 errorCount = -2;
        EXPECT_EQ(votesOf([&] { server->AS_ApplyUpdates(staff.get(), delta, a.maxErrors, &errorCount, &owner,
                                                        result.out()); }),
                  a.votes);
        EXPECT_EQ(errorCount, a.errors);
    }

    BSTR error = nullptr;
    EXPECT_TRUE(votesOf([&] { server->PatToDb2(1003, &error); }).empty());
    SysFreeString(error);
}

}  // namespace
}  // namespace oriel::test
