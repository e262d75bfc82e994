// PublicServer objects created through the class registry, in this process
// and in a real orielhost on loopback, on a private copy of the database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "platform/automation/errorinfo.h"
#include "platform/packet/codec.h"
#include "platform/registry/com_runtime.h"
#include "platform/registry/self_registration.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"
#include "support/test_database.h"

namespace oriel::test {
namespace {

using hosttest::HostProcess;
using hosttest::json;
using hosttest::Workspace;

class Serving : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
        auto registered = registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false);
        ASSERT_EQ(registered.hr, S_OK) << registered.message;
    }
    void TearDown() override { unsetenv("ORIEL_REGISTRY"); }

    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Workspace workspace;
};

TEST_F(Serving, InProcessThroughTheRegistry) {
    IPublicServer* server = nullptr;
    ASSERT_EQ(registry::CreateObject("OrielPublic.PublicServer", IID_IPublicServer, reinterpret_cast<void**>(&server)),
              S_OK);
    Ref<IPublicServer> hold{server};
    BSTR error = Bstr("as passed").detach();
    EXPECT_EQ(server->PatToDb2(1003, &error), S_OK);
    EXPECT_EQ(Bstr::attach(error).toUtf8(), "as passed");

    // The class identifier works as well as the ProgID.
    IDispatch* byClsid = nullptr;
    ASSERT_EQ(registry::CreateObject(CLSID_PublicServer.toString(), IID_IDispatch, reinterpret_cast<void**>(&byClsid)),
              S_OK);
    byClsid->Release();
}

TEST_F(Serving, RemoteClientsCallThroughTheHost) {
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    std::string id = host.create("OrielPublic.PublicServer");

    auto hook = host.invoke(id, "PatToDb2", {1003, "as passed"});
    ASSERT_EQ(hook.status, 200) << hook.text;
    EXPECT_EQ(hook.body["hresult"], 0);
    EXPECT_EQ(hook.body["args"], json::array({1003, "as passed"}));

    auto names = host.invoke(id, "AS_GetProviderNames");
    ASSERT_EQ(names.status, 200) << names.text;
    EXPECT_EQ(names.body["result"].size(), 16u);

    // A provider's packet travels as $packet; parameters as [name, value] pairs.
    auto charges = host.invoke(id, "AS_GetRecords",
                               {"dspQryPatCost", -1, 0, 1, "", json::array({json::array({"pPatId", 5003}),
                                                                           json::array({"pFeeKd", 1})}),
                                nullptr});
    ASSERT_EQ(charges.status, 200) << charges.text;
    auto data = packet::decodeXml(charges.body["result"]["$packet"].get<std::string>());
    EXPECT_EQ(std::to_string(data.rows.size()), db.scalar("SELECT count(*) FROM patcost WHERE patid=5003 AND feekd=1"));
    EXPECT_EQ(charges.body["args"][2], static_cast<int>(data.rows.size()));  // RecsOut

    // A DISPID reaches the method of that number.
    auto byDispid = host.post("/v1/objects/" + id + "/invoke", {{"dispid", 18}, {"args", {7, "x"}}});
    EXPECT_EQ(byDispid.body["args"], json::array({7, "x"}));

    // The last five methods, whose DISPIDs differ from their slots (25
    // AdPatModStDept, 26 NhSiBsn, 27 NhSiReg, 28 NhSiUdCd, 29 ClinPatMan):
    // by number and by name the same call, with arguments that change
    // nothing (a stay that does not exist, nothing to save), answers the same.
    struct Call {
        int dispid;
        const char* method;
        json args;
    };
    const Call lastFive[] = {
        {25, "AdPatModStDept", {999999, 101, 1, ""}},
        {26, "NhSiBsn", {"", 1024, 0, "", 0}},
        {27, "NhSiReg", {999999, 57, 0, 0, ""}},
        {28, "NhSiUdCd", {json{{"$date", "2026-03-01T00:00:00"}}, "", 0}},
        {29, "ClinPatMan", {"MZ-NONE", nullptr, nullptr, nullptr, "x"}},
    };
    for (const auto& c : lastFive) {
        SCOPED_TRACE(c.method);
        auto byName = host.invoke(id, c.method, c.args);
        auto byNumber = host.post("/v1/objects/" + id + "/invoke", {{"dispid", c.dispid}, {"args", c.args}});
        ASSERT_EQ(byName.status, 200) << byName.text;
        ASSERT_EQ(byNumber.status, 200) << byNumber.text;
        EXPECT_EQ(byNumber.body["hresult"], byName.body["hresult"]);
        EXPECT_EQ(byNumber.body["args"], byName.body["args"]);
    }
    EXPECT_EQ(host.invoke(id, "ClinPatMan", lastFive[4].args).body["args"][4], "");  // reached: nothing to save, done
    EXPECT_EQ(host.release(id).status, 200);
}

TEST_F(Serving, ClientsGetSeparateObjectsAndSessions) {
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    std::string a = host.create("OrielPublic.PublicServer");
    std::string b = host.create("OrielPublic.PublicServer");
    ASSERT_NE(a, b);
    auto backend = [&](const std::string& id) {
        auto r = host.invoke(id, "AS_GetRecords",
                             {"dspCommanText", -1, 0, 1, "SELECT pg_backend_pid() PID FROM DUAL", nullptr, nullptr});
        return packet::decodeXml(r.body["result"]["$packet"].get<std::string>()).rows.at(0).values.at(0).integer();
    };
    auto first = std::async(std::launch::async, backend, a);
    auto second = std::async(std::launch::async, backend, b);
    EXPECT_NE(first.get(), second.get());
}

TEST_F(Serving, BadRequestsGetClearErrorsAndTheHostKeepsServing) {
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    std::string id = host.create("OrielPublic.PublicServer");
    struct Case {
        const char* what;
        hosttest::Reply reply;
        int status;
    };
    std::string released = host.create("OrielPublic.PublicServer");
    host.release(released);
    const Case cases[] = {
        {"unknown object", host.invoke("no-such-object", "PatToDb2", {1, ""}), 404},
        {"released object", host.invoke(released, "PatToDb2", {1, ""}), 404},
        {"unknown method", host.invoke(id, "NoSuchMethod", {}), 400},
        {"wrong count", host.invoke(id, "PatToDb2", {1}), 400},
        {"wrong type", host.invoke(id, "PatToDb2", {"not a number", ""}), 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.text;
        EXPECT_FALSE(c.reply.text.empty()) << c.what;
    }
    // A failure inside the object is a completed call carrying its HRESULT.
    auto refused = host.invoke(id, "AS_GetRecords", {"DspStaff", -1, 0, 1, "SELECT 1 FROM DUAL", nullptr, nullptr});
    ASSERT_EQ(refused.status, 200);
    EXPECT_EQ(refused.body["hresult"], static_cast<std::int32_t>(E_UNEXPECTED));
    EXPECT_EQ(refused.body["error"]["description"], "CommandText changes are not allowed");
    EXPECT_EQ(refused.body["error"]["source"], "OrielPublic.PublicServer");

    EXPECT_EQ(host.invoke(id, "PatToDb2", {1, "still here"}).body["args"][1], "still here");
    EXPECT_EQ(host.request("GET", "/healthz").status, 200);
}

// /readyz asks the ward server itself: an object is made and activated,
// which connects it to the database its ini names.
TEST_F(Serving, ReadinessFollowsTheDatabase) {
    HostProcess reachable(workspace, {"--listen", "127.0.0.1:0"});
    EXPECT_EQ(reachable.request("GET", "/readyz", "", "").body, json({{"status", "ready"}}));

    ServerLibrary nowhere{"127.0.0.1:1/nowhere"};  // nothing listens on port 1
    Workspace other;
    setenv("ORIEL_REGISTRY", other.registry().c_str(), 1);
    ASSERT_EQ(registry::RegisterLibrary(nowhere.folder() + "/OrielPublic.so", false).hr, S_OK);
    HostProcess unreachable(other, {"--listen", "127.0.0.1:0"});
    auto answer = unreachable.request("GET", "/readyz", "", "");
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, json({{"status", "not ready"}}));
    EXPECT_NE(unreachable.log().find("not ready: OrielPublic.PublicServer objects cannot be activated"),
              std::string::npos)
        << unreachable.log();
    EXPECT_EQ(unreachable.request("GET", "/healthz", "", "").status, 200);  // alive all the same
}

// A NUL inside a text argument would end the text where it meets the
// database's client library: the statement would run without its WHERE
// clause, a value would be stored cut. Such an argument is refused.
TEST_F(Serving, ATextHoldingNulIsRefusedNotCut) {
    Ref<IPublicServer> server{library.create()};
    auto withNul = [](std::u16string_view before, std::u16string_view after) {
        std::u16string text = std::u16string(before) + u'\0' + std::u16string(after);
        return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    };

    BSTR sql = withNul(u"SELECT COUNT(*) AS N FROM STAFF", u" WHERE 1=0");
    VARIANT data;
    VariantInit(&data);
    BSTR error = nullptr;
    EXPECT_EQ(server->sGetData(sql, &data, &error), E_INVALIDARG);
    EXPECT_EQ(data.vt, VT_EMPTY);  // nothing ran
    auto info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_NE(info->description.find("NUL"), std::string::npos) << info->description;
    SysFreeString(sql);
    SysFreeString(error);

    // The value is read inside the method's guard: its message comes back
    // in o_Result and nothing is stored.
    Bstr mod("SYS"), prm("NULTEST"), name("n"), dspt("d");
    BSTR value = withNul(u"abc", u"def");
    BSTR result = nullptr;
    EXPECT_EQ(server->SetParams(mod.get(), prm.get(), name.get(), value, dspt.get(), &result), S_OK);
    EXPECT_NE(Bstr::attach(result).toUtf8().find("NUL"), std::string::npos);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sysparam WHERE prmcode='NULTEST'"), "0");
    SysFreeString(value);

    // Through the host the JSON escape never reaches the object.
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    std::string id = host.create("OrielPublic.PublicServer");
    auto refused = host.post("/v1/objects/" + id + "/invoke",
                             {{"method", "sGetData"}, {"args", {std::string("SELECT 1 FROM DUAL\0 WHERE 1=0", 29), nullptr, ""}}});
    EXPECT_EQ(refused.status, 400) << refused.text;
    EXPECT_NE(refused.text.find("argument 1 (piSql) of sGetData"), std::string::npos) << refused.text;
}

}  // namespace
}  // namespace oriel::test
