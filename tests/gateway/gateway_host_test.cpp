// The bureau's library misbehaving inside a real orielhost: one client's
// bureau call fails while another client's calls go on untouched, and the
// next bureau call works.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/profile/profile.h"
#include "platform/registry/self_registration.h"
#include "support/test_database.h"
#include "tests/gateway/gateway_fixture.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

using hosttest::HostProcess;
using hosttest::json;
using hosttest::Workspace;

class GatewayInHost : public ::testing::Test {
protected:
    void SetUp() override {
        UseBureau();
        // RegisterLibrary and the host started later both read ORIEL_REGISTRY, so it must be set
        // before registering; TearDown unsets it so later tests in this program do not use this
        // workspace's registry.
        setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
        auto registered = registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false);
        ASSERT_EQ(registered.hr, S_OK) << registered.message;
        // One second keeps the hang case short, and the expected reason text "did not answer
        // within 1 second" depends on this value.
        profile::WriteString(library.folder() + "/OrielPublic.ini", "NhDllRunner", "Timeout", "1");
    }
    void TearDown() override { unsetenv("ORIEL_REGISTRY"); }

    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Workspace workspace;
};

TEST_F(GatewayInHost, ACrashAHangOrAnOverrunFailsOneBureauCallAndNothingElse) {
    // The host inherits LD_LIBRARY_PATH and ORIEL_BUREAU_HOME; its runner too.
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    // Two objects of the same class on one host: bureauClient goes through the bureau runner,
    // while otherClient calls PatToDb2 and must get its arguments back unchanged on every call.
    const std::string bureauClient = host.create("OrielPublic.PublicServer");
    const std::string otherClient = host.create("OrielPublic.PublicServer");
    const std::string change = "05|ZY5001||4||||||0100000";
    // Arguments are request, reply buffer size 500, logging on, the reply text and isErr; args[3]
    // comes back as the reply text and args[4] as the isErr result.
    auto bureauCall = [&] { return host.invoke(bureauClient, "NhSiBsn", {change, 500, 1, "", 0}); };
    // A first good call loads the library, so the log holds one load before any fault is switched
    // on.
    ASSERT_EQ(bureauCall().body["args"][4], 0);

    struct Case {
        std::vector<std::string> fault;
        std::string reason;
    };
    const Case cases[] = {
        {{"crash"}, "SiInterface.so crashed: signal 11 (Segmentation fault)"},
        {{"hang"}, "SiInterface.so did not answer within 1 second"},
        {{"overlong", "100000"}, "SiInterface.so wrote past the end of its 500-byte reply buffer"},
    };
    // Per fault: switch it on, make the failing call while the other client keeps calling, switch
    // it off and check that the next bureau call succeeds with a fresh load.
    for (const Case& c : cases) {
        std::vector<std::string> on{"fault"};
        on.insert(on.end(), c.fault.begin(), c.fault.end());
        Bureauctl(on);

        // The other client keeps calling while the bureau call runs, and
        // at least once after it has ended.
        std::atomic<bool> bureauDone{false};
        // Runs on its own thread so PatToDb2 calls overlap the bureau call on the main thread; it
        // returns how many calls it made.
        auto other = std::async(std::launch::async, [&] {
            int calls = 0, afterwards = 0;
            while (afterwards < 1) {
                const bool done = bureauDone.load();
                auto r = host.invoke(otherClient, "PatToDb2", {1003, "as passed"});
                EXPECT_EQ(r.status, 200) << r.text;
                EXPECT_EQ(r.body["hresult"], 0) << r.text;
                EXPECT_EQ(r.body["args"], json::array({1003, "as passed"}));
                ++calls;
                // done was read before this call started, so only a call begun after the bureau
                // call returned counts, and the loop ends after the first such call.
                afterwards += done;
            }
            return calls;
        });
        auto failed = bureauCall();
        bureauDone = true;
        EXPECT_GE(other.get(), 1);
        ASSERT_EQ(failed.status, 200) << failed.text;
        EXPECT_EQ(failed.body["hresult"], 0);
        EXPECT_EQ(failed.body["args"][3], kCallFailed + c.reason);
        EXPECT_EQ(failed.body["args"][4], -10);

        // Turning off the fault named first in the case (crash, hang or overlong) lets the next
        // call load the library afresh and succeed.
        Bureauctl({"fault", c.fault[0], "off"});
        auto next = bureauCall();
        EXPECT_EQ(next.body["args"][3], "变更成功") << c.reason;
        EXPECT_EQ(next.body["args"][4], 0) << c.reason;
    }
    // The host process itself still answers after three runner failures.
    EXPECT_EQ(host.request("GET", "/healthz").status, 200);

    // Each failure and each fresh load after it stands in the log.
    auto log = SiLogEntries(library.folder());
    // Load lines begin with kLoaded and failure lines with "-- " followed by kCallFailed; each
    // bool adds 0 or 1.
    std::size_t loads = 0, failures = 0;
    for (const std::string& entry : log) {
        loads += entry.starts_with(kLoaded);
        failures += entry.starts_with("-- " + kCallFailed);
    }
    // One load before the loop plus one reload after each of the three failures gives 4 loads and
    // 3 failure lines.
    EXPECT_EQ(loads, 4u);
    EXPECT_EQ(failures, 3u);
}

}  // namespace
}  // namespace oriel::test
