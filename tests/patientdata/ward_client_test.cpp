// Both methods called by a remote ward client through a real orielhost: the
// client reads the rows over HTTP, edits them in its client dataset and
// sends the change packets back.
#include "patient_calls.h"

#include "platform/automation/oledate.h"
#include "platform/registry/self_registration.h"
#include "tests/host/host_process.h"

namespace oriel::test {
namespace {

using hosttest::HostProcess;
using hosttest::json;
using hosttest::Workspace;

class WardClient : public PatientTest {
protected:
    void SetUp() override {
        PatientTest::SetUp();
        setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
        auto registered = registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false);
        ASSERT_EQ(registered.hr, S_OK) << registered.message;
    }
    void TearDown() override { unsetenv("ORIEL_REGISTRY"); }

    // The change of the one row `sql` reads, as the client sends it.
    json edited(const HostProcess& host, const std::string& id, const std::string& sql, const Edit& edit) {
        auto reply = host.invoke(id, "sGetData", {sql, nullptr, ""});
        EXPECT_EQ(reply.body["args"][2], "") << reply.text;
        packet::ClientDataSet rows;
        rows.loadXml(reply.body["args"][1]["$packet"].get<std::string>());
        rows.edit();
        edit(rows);
        rows.post();
        return {{"$packet", packet::encodeXml(rows.delta())}};
    }

    Workspace workspace;
};

TEST_F(WardClient, ChangesAndCancelsThroughTheHost) {
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    const std::string id = host.create("OrielPublic.PublicServer");

    const json person = edited(host, id, "SELECT * FROM PATIENT WHERE INID = 1001",
                               [](auto& row) { Set(row, "CORPPHN", Value(std::string("0757-86000099"))); });
    const json admission = edited(host, id, "SELECT * FROM PATNOW WHERE PATID = 5001", [](auto& row) {
        Set(row, "INDATE", Value(OleDateFromParts(2026, 3, 5, 9, 20)));
    });
    auto changed = host.invoke(id, "AdPatModOther", {person, admission, 8, "passed in"});
    ASSERT_EQ(changed.status, 200) << changed.text;
    EXPECT_EQ(changed.body["hresult"], 0);
    EXPECT_EQ(changed.body["args"][3], "");
    EXPECT_EQ(db.scalar("SELECT corpphn || ' ' || (SELECT indate FROM patnow WHERE patid = 5001) FROM patient WHERE "
                        "inid = 1001"),
              "0757-86000099 2026-03-05 09:20:00");
    EXPECT_EQ(requests(), "05|ZY5001|||2026-03-05|社区获得性肺炎||||0010000");

    // No packet at all (JSON null): only the log row.
    auto nothing = host.invoke(id, "AdPatModOther", {nullptr, nullptr, 8, ""});
    EXPECT_EQ(nothing.body["args"][3], "") << nothing.text;

    auto refused = host.invoke(id, "AdPatCancelIn", {5003, 8, "passed in"});
    EXPECT_EQ(refused.body["hresult"], 0);
    EXPECT_EQ(refused.body["args"][2], "病人不是未入病区状态，不能取消入院。");

    fault("refuse", "社保中心暂停服务");
    auto bureauDown = host.invoke(id, "AdPatCancelIn", {5001, 8, ""});
    EXPECT_EQ(bureauDown.body["args"][2], "社保中心暂停服务");
    faultOff("refuse");

    auto cancelled = host.invoke(id, "AdPatCancelIn", {5001, 8, "passed in"});
    EXPECT_EQ(cancelled.body["hresult"], 0);
    EXPECT_EQ(cancelled.body["args"][2], "");
    EXPECT_EQ(registrations("ZY5001"), "SB0001 cancelled");
    EXPECT_EQ(db.scalar("SELECT inid FROM patnow WHERE patid = 5001"), "-3");
    EXPECT_EQ(newLogRows(), "8 CHGPATOTH 0 0 5001|住院号:1001 改其它\n8 CHGPATOTH 0 0 0|住院号: 改其它\n"
                            "8 取消入院 -1 -1 5001|住院号：1001改为:-3");
    EXPECT_EQ(OpenTransactions(db), "0");
}

}  // namespace
}  // namespace oriel::test
