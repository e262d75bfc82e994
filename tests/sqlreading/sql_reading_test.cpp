// sGetData and R_GetData through a server object on a copy of the demo
// database, and a remote client reading, editing and saving through the host.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/automation/errorinfo.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "platform/registry/self_registration.h"
#include "support/test_database.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

using packet::pfInUpdate;
using packet::pfInWhere;

// One parameter entry of a client's parameter array.
struct Param {
    std::string name;
    Variant value;
    int type = 3;  // ftInteger
    Variant direction = Variant(std::int32_t{1});
};

Variant paramArray(const std::vector<Param>& list) {
    std::vector<Variant> items{Variant(static_cast<std::int32_t>(list.size()))};
    for (const auto& p : list) {
        items.emplace_back(p.name);
        items.push_back(p.value);
        items.emplace_back(static_cast<std::int32_t>(p.type));
        items.push_back(p.direction);
    }
    return Variant(items);
}

packet::Packet packetOf(const VARIANT& v) { return packet::fromBytes(Variant(v).toBytes()); }

std::string lastError() {
    auto info = GetErrorInfo();
    return info ? info->description : "";
}

class SqlReading : public ::testing::Test {
protected:
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};

    HRESULT sGetData(const std::string& sql, Variant& data, std::string& error) {
        Bstr text(sql);
        BSTR slot = Bstr(error).detach();
        HRESULT hr = server->sGetData(text.get(), &data, &slot);
        error = Bstr::attach(slot).toUtf8();
        return hr;
    }
    HRESULT rGetData(const std::string& sql, const Variant& params, LONG32 isUpdate, Variant& result) {
        Bstr text(sql);
        return server->R_GetData(text.get(), params, isUpdate, result.out());
    }
    // The result of a call that is expected to read.
    packet::Packet read(const std::string& sql, const Variant& params = paramArray({}), LONG32 isUpdate = 0) {
        Variant result;
        EXPECT_EQ(rGetData(sql, params, isUpdate, result), S_OK) << lastError();
        if (result.type() == VT_BSTR) ADD_FAILURE() << result.toText();
        return packetOf(result);
    }
    std::vector<int> flags(const packet::Packet& p) {
        std::vector<int> out;
        for (const auto& f : p.fields) out.push_back(f.providerFlags);
        return out;
    }
};

TEST_F(SqlReading, SGetDataReturnsRowsAndMetadataAndLeavesTheErrorText) {
    struct Case {
        const char* sql;
        std::size_t rows;
    };
    const Case cases[] = {
        {"SELECT ID, NAME FROM DEPT ORDER BY ID", 12},
        {"SELECT ID, NAME FROM DEPT WHERE ID < 0", 0},
        // Markers are not bound: the parameter is null and matches nothing.
        {"SELECT ID, NAME FROM DEPT WHERE ID = :ID", 0},
    };
    for (const auto& c : cases) {
        Variant data;
        std::string error = "as passed";
        ASSERT_EQ(sGetData(c.sql, data, error), S_OK) << c.sql;
        EXPECT_EQ(error, "as passed") << c.sql;
        auto p = packetOf(data);
        ASSERT_EQ(p.fields.size(), 2u) << c.sql;
        EXPECT_EQ(p.fields[0].name, "ID");
        EXPECT_EQ(p.fields[1].name, "NAME");
        EXPECT_EQ(p.rows.size(), c.rows) << c.sql;
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM dept"), "12");

    // dspTmp is pointed at nothing again afterwards.
    Variant data, owner, params;
    LONG32 recs = 0;
    Bstr name("dspTmp"), none("");
    EXPECT_EQ(server->AS_GetRecords(name.get(), -1, &recs, 1, none.get(), &params, &owner, data.out()), E_UNEXPECTED);
}

TEST_F(SqlReading, SGetDataFailureQuotesTheStatementAndLeavesTheData) {
    for (const char* sql : {"SELECT * FROM NOSUCHTABLE", "SELEC 1 FROM DUAL", "SELECT '病人' FROM DEPT WHERE NOSUCH = 1",
                            "UPDATE DEPT SET NAME = NAME WHERE ID = 0"}) {
        Variant data(std::int32_t{42});
        std::string error;
        ASSERT_EQ(sGetData(sql, data, error), S_OK) << sql;
        EXPECT_EQ(error, std::string("运行SQL语句:") + sql + "时出错");
        EXPECT_EQ(data.type(), VT_I4) << sql;
        EXPECT_EQ(data.toInt32(), 42);
    }
}

// A client sizes its string buffers by WIDTH in bytes: STAFF.NAME is
// varchar(10) and "系统管理员" is 15 bytes of UTF-8; an unsized text grows to
// its longest value. Both readers write the same metadata.
TEST_F(SqlReading, StringWidthsHoldEveryValueInBytes) {
    const std::string sql = "SELECT ID, NAME, RPAD('x', 4100, '人') AS LONGTEXT, 'x' AS SHORTTEXT FROM STAFF ORDER BY ID";
    Variant data;
    std::string error;
    ASSERT_EQ(sGetData(sql, data, error), S_OK);
    ASSERT_EQ(error, "");
    const auto bytes = data.toBytes();
    const std::string xml(bytes.begin(), bytes.end());
    EXPECT_NE(xml.find("<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"30\""), std::string::npos) << xml.substr(0, 600);
    const std::string longText = db.scalar("SELECT octet_length(RPAD('x', 4100, '人'))");
    EXPECT_NE(xml.find("<FIELD attrname=\"LONGTEXT\" fieldtype=\"string\" WIDTH=\"" + longText + "\""),
              std::string::npos) << longText;
    EXPECT_NE(xml.find("<FIELD attrname=\"SHORTTEXT\" fieldtype=\"string\" WIDTH=\"4000\""), std::string::npos);
    const packet::Packet p = packetOf(data);
    bool admin = false;
    for (const auto& row : p.rows)
        for (std::size_t i = 0; i < p.fields.size(); ++i)
            if (row.values[i].kind() == Value::Kind::Text) {
                EXPECT_LE(row.values[i].text().size(), static_cast<std::size_t>(p.fields[i].width));
                admin = admin || row.values[i].text() == "系统管理员";
            }
    EXPECT_TRUE(admin);
    EXPECT_EQ(read(sql).fields, p.fields);  // R_GetData: the packet's own path
}

// A packet is well-formed XML 1.0 or not made: a control character other
// than tab and line breaks has no form in XML, and the read fails with the
// method's own report.
TEST_F(SqlReading, ControlCharactersFailTheReadInsteadOfABrokenPacket) {
    const std::string bad = "SELECT 'a' || CHR(1) || 'b' AS A FROM DUAL";
    Variant data(std::int32_t{42});
    std::string error;
    ASSERT_EQ(sGetData(bad, data, error), S_OK);
    EXPECT_EQ(error, "运行SQL语句:" + bad + "时出错");
    EXPECT_EQ(data.type(), VT_I4);
    Variant result;
    EXPECT_EQ(rGetData(bad, paramArray({}), 0, result), E_UNEXPECTED);
    EXPECT_NE(lastError().find("control character U+0001, which XML cannot carry"), std::string::npos) << lastError();

    const packet::Packet ok = read("SELECT 'a' || CHR(9) || 'b' || CHR(10) || CHR(13) AS A FROM DUAL");
    EXPECT_EQ(ok.rows.at(0).values[0], Value("a\tb\n\r"));
}

// IAppServer as a client fetching packet by packet: each AS_GetRecords with a
// positive count returns the next rows; a reset, new parameters or a new
// statement start again from the first row, and so does the call after the
// one that reached the end.
class Paging : public SqlReading {
protected:
    // The values of `field` in the rows of one call, and the RecsOut count.
    std::vector<int> fetch(const std::string& provider, LONG32 count, LONG32 options, Variant params = Variant(),
                           const std::string& command = "", const char* field = "ID") {
        LONG32 recs = -7;
        Variant owner, data;
        Bstr name(provider), text(command);
        EXPECT_EQ(server->AS_GetRecords(name.get(), count, &recs, options, text.get(), &params, &owner, data.out()),
                  S_OK)
            << lastError();
        std::vector<int> out;
        const packet::Packet p = packetOf(data);
        const auto at = packet::findField(p.fields, field);
        if (!at) return out;
        for (const auto& row : p.rows) out.push_back(static_cast<int>(row.values[*at].integer()));
        EXPECT_EQ(recs, static_cast<LONG32>(out.size()));
        return out;
    }
    static std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
        std::vector<int> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
};

TEST_F(Paging, PositiveCountsReturnTheNextRowsUntilTheEnd) {
    const std::vector<int> all = fetch("DspStaff", -1, 3);
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(fetch("DspStaff", -1, 0), all);  // all rows, every time

    const auto first = fetch("DspStaff", 5, 3);
    const auto second = fetch("DspStaff", 5, 0);
    const auto third = fetch("DspStaff", 5, 0);
    EXPECT_EQ(third.size(), 4u);  // fewer than asked: the end
    EXPECT_EQ(joined({first, second, third}), all);
    EXPECT_EQ(fetch("DspStaff", 5, 0), first);  // the next fetch reads again from the first row

    // Exactly the rows left, then an empty packet.
    fetch("DspStaff", 7, 3);
    EXPECT_EQ(fetch("DspStaff", 7, 0).size(), 7u);
    EXPECT_TRUE(fetch("DspStaff", 7, 0).empty());

    // The rest at once after a packet.
    fetch("DspStaff", 10, 3);
    EXPECT_EQ(fetch("DspStaff", -1, 0), std::vector<int>(all.begin() + 10, all.end()));
}

TEST_F(Paging, ResetParametersAndStatementsStartAgain) {
    const auto first = fetch("DspStaff", 4, 3);
    fetch("DspStaff", 4, 0);
    EXPECT_EQ(fetch("DspStaff", 4, 2), first);  // grReset

    const auto param = [](int staff) {
        return Variant(std::vector<Variant>{
            Variant(std::vector<Variant>{Variant("STFID"), Variant(std::int32_t{staff})})});
    };
    EXPECT_EQ(fetch("dspActStaff", 2, 3, param(8), "", "STFID"), (std::vector<int>{8, 8}));
    EXPECT_EQ(fetch("dspActStaff", 2, 0, Variant(), "", "STFID"), (std::vector<int>{8, 8}));
    EXPECT_EQ(fetch("dspActStaff", 2, 0, param(3), "", "STFID"), (std::vector<int>{3, 3}));  // new parameters
    EXPECT_TRUE(fetch("dspActStaff", 2, 0, Variant(), "", "STFID").empty());

    const std::string depts = "SELECT ID FROM DEPT ORDER BY ID";
    const auto d1 = fetch("dspCommanText", 5, 3, Variant(), depts);
    const auto d2 = fetch("dspCommanText", 5, 0);
    EXPECT_EQ(fetch("dspCommanText", 5, 0, Variant(), depts), d1);  // the statement again: a new start
    EXPECT_NE(d1, d2);
}

TEST_F(Paging, TheScratchProviderPagesThroughWhatQryTmpHolds) {
    const packet::Packet read12 = read("SELECT ID FROM DEPT ORDER BY ID");  // points dspTmp at qryTmp
    ASSERT_EQ(read12.rows.size(), 12u);
    const auto a = fetch("dspTmp", 5, 0);
    const auto b = fetch("dspTmp", 5, 0);
    const auto c = fetch("dspTmp", 5, 0);
    EXPECT_EQ(c.size(), 2u);
    std::vector<int> all;
    for (const auto& row : read12.rows) all.push_back(static_cast<int>(row.values[0].integer()));
    EXPECT_EQ(joined({a, b, c}), all);
    EXPECT_EQ(fetch("dspTmp", -1, 0), all);
    EXPECT_EQ(fetch("dspTmp", -1, 0), all);
}

TEST_F(SqlReading, RGetDataBindsTheParameterArrayByPosition) {
    auto range = read("SELECT ID FROM DEPT WHERE ID BETWEEN :LO AND :HI ORDER BY ID",
                      paramArray({{"LO", Variant(std::int32_t{102})}, {"HI", Variant(std::int32_t{104})}}));
    ASSERT_EQ(range.rows.size(), 3u);
    EXPECT_EQ(range.rows[0].values[0].integer(), 102);

    // A direction written as text, a value given as text for an integer.
    auto one = read("SELECT NAME FROM DEPT WHERE ID = :ID",
                    paramArray({{"ID", Variant("101"), 3, Variant("1")}}));
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0].values[0].text(), "内科一病区");

    // N = 0: a one-element array binds nothing.
    std::vector<Variant> zero{Variant(std::int32_t{0})};
    EXPECT_EQ(read("SELECT ID FROM DEPT", Variant(zero)).rows.size(), 12u);
}

TEST_F(SqlReading, RGetDataFailuresComeBackAsText) {
    struct Case {
        const char* what;
        const char* sql;
        Variant params;
        const char* message;
    };
    const Case cases[] = {
        {"unknown table", "SELECT * FROM NOSUCHTABLE", paramArray({}), "relation \"nosuchtable\" does not exist"},
        // Direction 7 skips the entry: the statement has a marker without value.
        {"skipped entry", "SELECT ID FROM DEPT WHERE ID = :ID AND NAME = :NAME",
         paramArray({{"ID", Variant(std::int32_t{101})}, {"NAME", Variant("x"), 1, Variant(std::int32_t{7})}}),
         "bind message supplies 1 parameters, but prepared statement \"\" requires 2"},
    };
    for (const auto& c : cases) {
        Variant result(std::int32_t{5});
        ASSERT_EQ(rGetData(c.sql, c.params, 0, result), S_OK) << c.what;
        ASSERT_EQ(result.type(), VT_BSTR) << c.what;
        EXPECT_EQ(result.toText(), std::string("N_中间服务器调用SQL语句失败！\r\n") + c.message) << c.what;
    }
}

TEST_F(SqlReading, MalformedParameterArraysAreComFailures) {
    struct Case {
        const char* what;
        Variant params;
        const char* message;
    };
    std::vector<Variant> tooShort{Variant(std::int32_t{1}), Variant("ID")};
    std::vector<Variant> badCount{Variant("many")};
    const Case cases[] = {
        {"not an array", Variant(std::int32_t{3}), "Variant is not an array"},
        {"null", Variant::Null(), "Variant is not an array"},
        {"too short", Variant(tooShort), "Variant or safe array index out of bounds"},
        {"count not a number", Variant(badCount), "'many' is not a valid integer value"},
        {"direction not a number", paramArray({{"ID", Variant(std::int32_t{1}), 3, Variant("in")}}),
         "'in' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        Variant result;
        EXPECT_EQ(rGetData("SELECT ID FROM DEPT WHERE ID = :ID", c.params, 0, result), E_UNEXPECTED) << c.what;
        EXPECT_EQ(lastError(), c.message) << c.what;
    }
    // The object keeps working.
    EXPECT_EQ(read("SELECT ID FROM DEPT").rows.size(), 12u);
}

// Updatable packets mark the columns that are not the table's (by a plain
// substring test on the table's column list) as neither written nor used to
// find the row.
TEST_F(SqlReading, UpdatablePacketsMarkColumnsOfOtherTables) {
    const int saved = pfInUpdate | pfInWhere;
    const char* joined =
        "SELECT P.PATID, P.PATNM, D.ID, D.NAME DEPNAME, P.TTLCOST * 2 DOUBLECOST FROM PATNOW P "
        "LEFT JOIN DEPT D ON P.DEPID = D.ID WHERE P.PATID = 5003";
    struct Case {
        const char* what;
        const char* sql;
        LONG32 isUpdate;
        std::vector<int> flags;
    };
    const Case cases[] = {
        // ID is not a column of PATNOW but occurs inside PATID.
        {"joined", joined, 1, {saved, saved, saved, 0, 0}},
        {"not updatable: nothing marked, nor kept from before", joined, 0, {saved, saved, saved, saved, saved}},
        {"lower case", "select bedid, feeid from bedfee where bedid = 11", 1, {saved, saved}},
        // "FROM" inside DEPFROM ends the search early: no table, no columns.
        {"FROM inside a column name", "SELECT BILLID, DEPFROM, DEPTO FROM MATTRANP", 1, {0, 0, 0}},
        // A line break is no blank: the name runs on into WHERE.
        {"line break after the table", "SELECT BEDID, FEEID FROM BEDFEE\nWHERE BEDID = 11", 1, {0, 0}},
        {"I_IsUpdate other than 1", "SELECT BILLID, DEPFROM FROM MATTRANP", 2, {saved, saved}},
    };
    for (const auto& c : cases) {
        auto p = read(c.sql, paramArray({}), c.isUpdate);
        EXPECT_EQ(flags(p), c.flags) << c.what;
        EXPECT_FALSE(p.rows.empty()) << c.what;
    }

    // dspTmp stays on qryTmp with the marks of the last updatable read.
    read(joined, paramArray({}), 1);
    Variant data, owner, params;
    LONG32 recs = 0;
    Bstr name("dspTmp"), none("");
    ASSERT_EQ(server->AS_GetRecords(name.get(), -1, &recs, 1, none.get(), &params, &owner, data.out()), S_OK)
        << lastError();
    EXPECT_EQ(flags(packetOf(data)), (std::vector<int>{saved, saved, saved, 0, 0}));
}

// A remote client reads an updatable packet, edits it in its client dataset
// and saves the changes, all through the host over HTTP.
TEST(SqlReadingRemote, ReadEditAndSaveThroughTheHost) {
    using hosttest::json;
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    hosttest::Workspace workspace;
    setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
    auto registered = registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false);
    unsetenv("ORIEL_REGISTRY");
    ASSERT_EQ(registered.hr, S_OK) << registered.message;
    hosttest::HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    const std::string id = host.create("OrielPublic.PublicServer");

    const std::string sql = "SELECT B.*, D.NAME DEPNAME FROM BED B LEFT JOIN DEPT D ON B.DEPID = D.ID WHERE B.DEPID = :DEP";
    const json params = json::array({1, "DEP", 101, 3, 1});
    auto read = host.invoke(id, "R_GetData", {sql, params, 1});
    ASSERT_EQ(read.status, 200) << read.text;
    ASSERT_EQ(read.body["hresult"], 0) << read.text;
    packet::ClientDataSet beds;
    beds.load(packet::decodeXml(read.body["args"][3]["$packet"].get<std::string>()));
    EXPECT_EQ(beds.recordCount(), 4);
    for (beds.first(); !beds.eof(); beds.next()) {
        if (beds.fieldByName("ID").asInteger() != 12) continue;
        beds.edit();
        beds.fieldByName("ROOM").setValue(Value("R-99"));
        beds.fieldByName("DEPNAME").setValue(Value("not saved"));
        beds.post();
    }
    auto save = host.invoke(id, "R_UpdateData", {sql, params, {{"$packet", packet::encodeXml(beds.delta())}}});
    ASSERT_EQ(save.status, 200) << save.text;
    EXPECT_EQ(save.body["args"][3], 1) << save.text;
    EXPECT_EQ(db.scalar("SELECT room FROM bed WHERE id = 12"), "R-99");
    EXPECT_EQ(db.scalar("SELECT name FROM dept WHERE id = 101"), "内科一病区");

    // sGetData's error text travels back in its in/out argument.
    auto failed = host.invoke(id, "sGetData", {"SELECT * FROM NOSUCHTABLE", nullptr, ""});
    ASSERT_EQ(failed.status, 200) << failed.text;
    EXPECT_EQ(failed.body["args"][2], "运行SQL语句:SELECT * FROM NOSUCHTABLE时出错");
    EXPECT_EQ(host.release(id).status, 200);
}

}  // namespace
}  // namespace oriel::test
