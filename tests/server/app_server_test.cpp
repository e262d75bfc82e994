// IAppServer of a server object on a copy of the demo database.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/automation/errorinfo.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "server_fixture.h"
#include "support/test_database.h"

namespace oriel::test {
namespace {

Variant params(std::vector<std::pair<std::string, Variant>> list) {
    std::vector<Variant> items;
    for (auto& [name, value] : list) items.emplace_back(std::vector<Variant>{Variant(name), value});
    return Variant(items);
}

packet::Packet asPacket(const VARIANT& v) { return packet::fromBytes(Variant(v).toBytes()); }

class AppServer : public ::testing::Test {
protected:
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};

    // AS_GetRecords; returns the HRESULT and fills `data` on success.
    HRESULT getRecords(const std::string& provider, Variant* data, Variant in = Variant(),
                       const std::string& command = "", LONG32* count = nullptr) {
        LONG32 recs = -1;
        Variant owner;
        Bstr name(provider), text(command);
        HRESULT hr = server->AS_GetRecords(name.get(), -1, &recs, 1, text.get(), &in, &owner, data->out());
        if (count) *count = recs;
        return hr;
    }
    std::string lastError() {
        auto info = GetErrorInfo();
        return info ? info->description : "";
    }
};

TEST_F(AppServer, ProviderNamesAreTheSixteenSorted) {
    Variant names;
    ASSERT_EQ(server->AS_GetProviderNames(names.out()), S_OK);
    ASSERT_EQ(names.count(), 16);
    std::vector<std::string> list;
    for (int i = 0; i < names.count(); ++i) list.push_back(names.get(i).toText());
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [&](auto& a, auto& b) { return lower(a) < lower(b); }));
    for (const char* wanted : {"dspTmp", "dspStpPub", "dspQryUpdate", "DspStaff", "dspMain", "dspGETSTDEPID"})
        EXPECT_NE(std::find(list.begin(), list.end(), wanted), list.end()) << wanted;
}

TEST_F(AppServer, ProviderNamesIgnoreCaseAndUnknownOnesAreRefused) {
    Variant data;
    EXPECT_EQ(getRecords("dspmain", &data, params({{"BILLID", Variant(301)}})), S_OK);
    auto bill = asPacket(data);
    ASSERT_EQ(bill.rows.size(), 1u);
    // The detail lines ride along as the nested dataset qryBody.
    EXPECT_EQ(bill.fields.back().name, "qryBody");
    EXPECT_EQ(bill.rows[0].details.at(0).size(), 2u);

    EXPECT_EQ(getRecords("dspNoSuch", &data), E_UNEXPECTED);
    auto info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "Provider not exported: dspNoSuch");
    EXPECT_EQ(info->source, "OrielPublic.PublicServer");
    EXPECT_EQ(info->iid, IID_IPublicServer);
}

TEST_F(AppServer, PatientChargesOfOneFeeKindInOrder) {
    Variant data;
    LONG32 count = 0;
    ASSERT_EQ(getRecords("dspQryPatCost", &data, params({{"pPatId", Variant(5003)}, {"pFeeKd", Variant(1)}}), "",
                         &count),
              S_OK)
        << lastError();
    packet::ClientDataSet rows;
    rows.load(asPacket(data));
    EXPECT_EQ(std::to_string(count), db.scalar("SELECT count(*) FROM patcost WHERE patid=5003 AND feekd=1"));
    ASSERT_GT(count, 1);
    std::vector<std::tuple<double, int, double>> keys;
    for (rows.first(); !rows.eof(); rows.next()) {
        EXPECT_EQ(rows.fieldByName("PATID").asInteger(), 5003);
        EXPECT_EQ(rows.fieldByName("FEEKD").asInteger(), 1);
        keys.emplace_back(rows.fieldByName("COSTDATE").asDateTime().days, rows.fieldByName("FEEID").asInteger(),
                          rows.fieldByName("QTY").asFloat());
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(AppServer, CommandTextOnlyForTheCommandTextProvider) {
    Variant data;
    EXPECT_EQ(getRecords("DspStaff", &data, Variant(), "SELECT 1 X FROM DUAL"), E_UNEXPECTED);
    EXPECT_EQ(lastError(), "CommandText changes are not allowed");

    ASSERT_EQ(getRecords("dspCommanText", &data, Variant(), "SELECT ID, NAME FROM DEPT WHERE ID < 200 ORDER BY ID"),
              S_OK)
        << lastError();
    auto depts = asPacket(data);
    ASSERT_EQ(depts.rows.size(), 5u);
    EXPECT_EQ(depts.fields[1].name, "NAME");
    EXPECT_EQ(depts.rows[0].values[1].text(), "内科一病区");
}

TEST_F(AppServer, PersistentFieldsShapeThePacket) {
    Variant data;
    ASSERT_EQ(getRecords("DspStaff", &data), S_OK) << lastError();
    auto staff = asPacket(data);
    ASSERT_EQ(staff.fields.size(), 15u);
    EXPECT_EQ(staff.fields[14].name, "DEPNM");
    EXPECT_EQ(staff.fields[14].providerFlags, 0);  // not saved
    EXPECT_EQ(staff.fields[0].providerFlags, packet::pfInUpdate | packet::pfInWhere);
}

TEST_F(AppServer, ScratchProviderHasNoDatasetUntilAMethodPointsIt) {
    Variant data;
    EXPECT_EQ(getRecords("dspTmp", &data), E_UNEXPECTED);
    std::string message = lastError();
    EXPECT_EQ(message, "dspTmp: Missing DataSet property");
}

// Changes made in a client dataset and applied through a provider reach the
// table; columns that are not saved are left out of the statement.
TEST_F(AppServer, ApplyUpdatesWritesTheChangedRows) {
    Variant data;
    ASSERT_EQ(getRecords("DspStaff", &data), S_OK);
    packet::ClientDataSet staff;
    staff.load(asPacket(data));
    for (staff.first(); !staff.eof() && staff.fieldByName("ID").asInteger() != 3; staff.next()) {
    }
    staff.edit();
    staff.fieldByName("PYCODE").setValue(Value("NEWPY"));
    staff.fieldByName("DEPNM").setValue(Value("not a column of STAFF"));
    staff.post();

    Variant delta(packet::toBytes(staff.delta())), owner, errors;
    LONG32 errorCount = -1;
    Bstr name("DspStaff");
    ASSERT_EQ(server->AS_ApplyUpdates(name.get(), delta, 0, &errorCount, &owner, errors.out()), S_OK) << lastError();
    EXPECT_EQ(errorCount, 0);
    EXPECT_TRUE(errors.isNull());
    EXPECT_EQ(db.scalar("SELECT pycode FROM staff WHERE id=3"), "NEWPY");

    // The same delta again: the row no longer has its old values.
    ASSERT_EQ(server->AS_ApplyUpdates(name.get(), delta, 1, &errorCount, &owner, errors.out()), S_OK);
    EXPECT_EQ(errorCount, 1);
    auto failed = asPacket(errors);
    ASSERT_FALSE(failed.rows.empty());
}

TEST_F(AppServer, ExecuteRunsAProcedureAndReturnsItsOutputs) {
    Variant in = params({{"I_PATID", Variant(5003)}, {"I_STF", Variant(1)}}), owner;
    Bstr name("dspUpdPatCost"), none;
    ASSERT_EQ(server->AS_Execute(name.get(), none.get(), &in, &owner), S_OK) << lastError();
    bool found = false;
    for (int i = 0; i < in.count(); ++i) {
        Variant item = in.get(i);
        if (item.get(0).toText() == "O_RESULT") {
            found = true;
            EXPECT_EQ(item.get(1).toInt32(), 1);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(AppServer, ArchiveHookAnswersAtOnce) {
    BSTR error = Bstr("left as passed").detach();
    EXPECT_EQ(server->PatToDb2(1003, &error), S_OK);
    EXPECT_EQ(Bstr::attach(error).toUtf8(), "left as passed");
}

}  // namespace
}  // namespace oriel::test
