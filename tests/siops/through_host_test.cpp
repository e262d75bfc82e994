// A ward client of the insurance clerk over HTTP: registration, a class
// change, the catalogue update (its second object made in the host's object
// context) and the patient's insurance details, with the bureau's state
// checked after each.
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "platform/registry/self_registration.h"
#include "si_fixture.h"
#include "tests/host/host_process.h"

namespace oriel::test {
namespace {

using hosttest::json;

class ThroughHost : public SiTest {
protected:
    void SetUp() override {
        setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
        ASSERT_EQ(registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false).hr, S_OK);
        host = std::make_unique<hosttest::HostProcess>(workspace, std::vector<std::string>{"--listen", "127.0.0.1:0"});
        id = host->create("OrielPublic.PublicServer");
    }
    void TearDown() override { unsetenv("ORIEL_REGISTRY"); }
    json call(const std::string& method, const json& args) {
        auto reply = host->invoke(id, method, args);
        EXPECT_EQ(reply.status, 200) << reply.text;
        EXPECT_EQ(reply.body["hresult"], 0) << reply.text;
        return reply.body["args"];
    }

    hosttest::Workspace workspace;
    std::unique_ptr<hosttest::HostProcess> host;
    std::string id;
};

TEST_F(ThroughHost, TheInsuranceClerksDay) {
    // Re-register 5001 after its SI number was corrected.
    json reg = call("NhSiReg", {5001, 57, 1, 0, ""});
    ASSERT_EQ(reg[3], 0) << reg;
    const std::string serial = reg[4];
    EXPECT_EQ(registrations("ZY5001"), "SB0001 cancelled\n" + serial + " active");

    // 5002 enters the bureau's care with its new SI number and a disease.
    json cls = call("AdPatModBalCls", {5002, 1, 12, 0, 0.0, 1, 1, 57, "", 1, "NH2026000102"});
    EXPECT_EQ(cls[8], "") << cls;
    const std::string serial2 = db.scalar("SELECT sibsnsid FROM patnow WHERE patid=5002");
    EXPECT_EQ(registrations("ZY5002"), serial2 + " active");

    // The catalogues since 2026-01-01, asked through a second object.
    json cat = call("NhSiUdCd", {json{{"$date", "2026-01-01"}}, "", 0});
    EXPECT_EQ(cat[2], 1) << cat;
    EXPECT_EQ(cat[1], "更新完毕,更新记录数：" + bureau("SELECT count(*) FROM catalogue WHERE changed >= '2026-01-01'"));
    EXPECT_EQ(bureau("SELECT count(*) FROM journal WHERE CAST(request AS TEXT) LIKE '17|%'"), "3");

    // The patient's insurance records, edited and saved as a client does.
    json info = call("PatSiInfoGet", {0, 5002, nullptr, nullptr, ""});
    packet::ClientDataSet records;
    records.loadXml(info[2]["$packet"].get<std::string>());
    EXPECT_EQ(records.recordCount(), 0);
    records.append();
    records.fieldByName("SICORPID").setValue(Value(3));
    records.fieldByName("PATID").setValue(Value(5002));
    records.fieldByName("ISMZ").setValue(Value(0));
    records.post();
    json saved = call("PatSiInfoSave", {json{{"$packet", packet::encodeXml(records.delta())}}, ""});
    EXPECT_EQ(saved[1], "");
    EXPECT_EQ(db.scalar("SELECT sicorpid FROM ccpatsiinfo WHERE patid=5002"), "3");
    EXPECT_EQ(OpenTransactions(db), "0");
}

// The bureau's library crashing, hanging or overrunning its buffer ends one
// call; the next one works.
TEST_F(ThroughHost, ABureauThatCrashesOrHangsCostsOneCall) {
    std::string ini = library.folder() + "/OrielPublic.ini";
    FILE* f = std::fopen(ini.c_str(), "ab");
    std::fputs("\r\n[NhDllRunner]\r\nTimeout=2\r\n", f);
    std::fclose(f);
    for (const char* fault : {"crash", "hang", "overlong"}) {
        bureau::State(bureauHome.path()).setFault(fault, std::string(fault) == "overlong" ? "5000" : "");
        json failed = call("NhSiReg", {5001, 57, 1, 0, ""});
        EXPECT_EQ(failed[3], -1) << fault;
        EXPECT_EQ(failed[4].get<std::string>().rfind("调用南海社保Dll过程出错:", 0), 0u) << fault << failed[4];
        EXPECT_EQ(db.scalar("SELECT sibsnsid FROM patnow WHERE patid=5001"), "SB0001") << fault;
        bureau::State(bureauHome.path()).clearFault(fault);
    }
    json ok = call("NhSiReg", {5001, 57, 1, 0, ""});
    EXPECT_EQ(ok[3], 0) << ok;
    EXPECT_EQ(bureau("SELECT count(*) FROM registrations WHERE visit='ZY5001' AND state='active'"), "1");
}

}  // namespace
}  // namespace oriel::test
