// The host process as an operator runs it: metrics and log, idle release,
// object caps, shutdown with a call in flight, access tokens, TLS and the
// command line.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>

#include "tests/host/host_process.h"

namespace oriel::hosttest {
namespace {

// True when part occurs in text; an empty part always matches.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostLifecycle, MetricsAndLogCountCallsObjectsRejectionsAndVotes) {
    Workspace workspace;
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    std::string id = host.create();
    // Each step here feeds one count checked below: a successful Echo, a Fail with a failure
    // hresult, a rejected Echo, a refused metrics read and a client release.
    ASSERT_EQ(host.invoke(id, "Echo", {1}).body["hresult"], 0);
    ASSERT_NE(host.invoke(id, "Fail", {"x", 0}).body["hresult"], 0);
    // Echo given two arguments is refused with 400 and counted as bad_request. It never runs, so
    // the duration count stays at 2.
    ASSERT_EQ(host.invoke(id, "Echo", {1, 2}).status, 400);
    // An empty token gets 401 and is counted as unauthorized. The default used by the next request
    // is accepted.
    ASSERT_EQ(host.request("GET", "/metrics", "", "").status, 401);
    host.release(id);

    Reply metrics = host.request("GET", "/metrics");
    ASSERT_EQ(metrics.status, 200);
    for (const char* line : {
             "orielhost_objects_live 0\n",
             "orielhost_objects_created_total 1\n",
             "orielhost_objects_released_total{reason=\"client\"} 1\n",
             "orielhost_calls_total{method=\"Echo\",hresult_class=\"success\"} 1\n",
             "orielhost_calls_total{method=\"Fail\",hresult_class=\"failure\"} 1\n",
             "orielhost_call_duration_seconds_count 2\n",
             "orielhost_call_duration_seconds_bucket{le=\"+Inf\"} 2\n",
             "orielhost_rejected_requests_total{reason=\"bad_request\"} 1\n",
             "orielhost_rejected_requests_total{reason=\"unauthorized\"} 1\n",
             "orielhost_context_votes_total{vote=\"abort\"} 1\n",
             "orielhost_context_votes_total{vote=\"complete\"} 1\n",
         })
        EXPECT_TRUE(contains(metrics.text, line)) << line << "\n" << metrics.text;

    // One log line per call: short object id, method, duration, HRESULT.
    std::string log = host.log();
    // Only the first 8 characters of the id may appear in the log.
    std::string shortId = id.substr(0, 8);
    // [0-9.]+ accepts any decimal formatting of the duration.
    EXPECT_TRUE(std::regex_search(log, std::regex("object " + shortId + " Echo [0-9.]+ ms hr=0x00000000\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("object " + shortId + " Fail [0-9.]+ ms hr=0x8000FFFF\n"))) << log;
    EXPECT_FALSE(contains(log, id)) << "the whole id is a secret";
}

TEST(HostLifecycle, IdleObjectsAreReleasedAfterTheTimeoutButNeverDuringACall) {
    Workspace workspace;
    HostProcess host(workspace, {"--listen", "127.0.0.1:0", "--idle-timeout", "2"});
    std::string id = host.create();
    // The first element of State's args is the object's number. It is used below to find that
    // object's lines in the events file.
    int n = host.invoke(id, "State").body["args"][0];
    // A call longer than the timeout keeps its object, and the clock starts
    // again when it ends.
    ASSERT_EQ(host.invoke(id, "Sleep", {3000}).body["hresult"], 0);
    EXPECT_EQ(host.invoke(id, "Echo", {1}).status, 200);

    // Watched from outside: a call would count as use.
    EXPECT_TRUE(eventually([&] { return contains(host.request("GET", "/metrics").text, "orielhost_objects_live 0\n"); }));
    // The two events must be adjacent lines, deactivation first.
    EXPECT_TRUE(contains(workspace.events(), "deactivated " + std::to_string(n) + "\ndestroyed " + std::to_string(n)));
    // Once released for idleness, the id answers 404.
    EXPECT_EQ(host.invoke(id, "Echo", {1}).status, 404);
    EXPECT_TRUE(contains(host.request("GET", "/metrics").text, "orielhost_objects_released_total{reason=\"idle\"} 1"));
}

TEST(HostLifecycle, TheObjectCapComesFromTheRegistryOrTheFlag) {
    struct Case {
        std::vector<std::string> flags;
        const char* progId;
        int cap;
    };
    const Case cases[] = {
        {{}, kUntypedProgId, 2},                      // MaxObjects "2" in the registry
        {{"--max-objects", "1"}, kTestProgId, 1},     // the flag replaces the registry's 30
    };
    Workspace workspace;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progId);
        std::vector<std::string> args{"--listen", "127.0.0.1:0"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        HostProcess host(workspace, args);
        std::vector<std::string> ids;
        // Creates exactly cap objects, so the next create is the first one over the limit.
        for (int i = 0; i < c.cap; ++i) ids.push_back(host.create(c.progId));
        Reply refused = host.post("/v1/objects", {{"progid", c.progId}});
        EXPECT_EQ(refused.status, 503) << refused.text;
        EXPECT_EQ(refused.body["hresult"], -2147164124);  // CO_E_ACTIVATIONFAILED_TIMEOUT
        EXPECT_TRUE(contains(refused.body["error"]["description"], "limit")) << refused.text;
        // The cap is per class: the other class is still served.
        EXPECT_EQ(host.post("/v1/objects", {{"progid", c.progId == kTestProgId ? kUntypedProgId : kTestProgId}}).status,
                  201);
        // Releasing one object frees a slot, and the next create of that class succeeds.
        host.release(ids.front());
        EXPECT_EQ(host.post("/v1/objects", {{"progid", c.progId}}).status, 201);
    }
    // Without flags the registry's Timeout is read in minutes; --registry
    // names the registry file over the environment's.
    HostProcess host(workspace, {"--listen", "127.0.0.1:0", "--registry", workspace.registry()},
                     {{"ORIEL_REGISTRY", workspace.path("missing.reg")}});
    host.create(kTestProgId);
    // 1140 s is the registry's Timeout read as minutes: 19 × 60.
    EXPECT_TRUE(contains(host.log(), "idle timeout 1140 s, at most 30 objects")) << host.log();
}

TEST(HostLifecycle, ShutdownFinishesTheRunningCallThenReleasesEveryObject) {
    Workspace workspace;
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    std::string busy = host.create();
    std::string idle = host.create();
    int busyN = host.invoke(busy, "State").body["args"][0];
    int idleN = host.invoke(idle, "State").body["args"][0];
    // The Sleep call runs on another thread so the host can be signalled while the object is
    // inside it.
    auto call = std::async(std::launch::async, [&] { return host.invoke(busy, "Sleep", {1500}); });
    // Waits until the object reports it is sleeping, so SIGTERM lands during the call and not
    // before it.
    ASSERT_TRUE(eventually([&] { return contains(workspace.events(), "sleeping " + std::to_string(busyN)); }));

    // stop returns the host's exit status; 0 means it exited cleanly after finishing the call.
    EXPECT_EQ(host.stop(SIGTERM), 0);
    Reply r = call.get();
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["hresult"], 0);
    std::string events = workspace.events();
    // at() gives the line's position in the events, or npos if it is missing. npos exceeds every
    // position, so a missing later line would still pass an EXPECT_LT. That is why the idle
    // object's destroy is checked separately with EXPECT_NE.
    auto at = [&](const std::string& line) { return events.find(line + "\n"); };
    EXPECT_LT(at("slept " + std::to_string(busyN)), at("deactivated " + std::to_string(busyN))) << events;
    EXPECT_LT(at("deactivated " + std::to_string(busyN)), at("destroyed " + std::to_string(busyN))) << events;
    EXPECT_LT(at("deactivated " + std::to_string(idleN)), at("destroyed " + std::to_string(idleN))) << events;
    EXPECT_NE(at("destroyed " + std::to_string(idleN)), std::string::npos) << events;
}

TEST(HostLifecycle, TheTokenComesFromTheFlagTheFileOrTheEnvironment) {
    Workspace workspace;
    // The file has a comment line, spaces around the token and blank lines; only file-secret is
    // expected to count.
    std::ofstream(workspace.path("token")) << "# the ward's token\n  file-secret  \n\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string accepted;
        std::string refused;
    };
    // The demo case refuses a token one letter short, so a prefix is not enough. The --token case
    // sets an environment token too and expects the flag to win.
    const Case cases[] = {
        {"loopback demo default", {}, {}, "oriel-demo", "oriel-dem"},
        {"--token", {"--token", "flag-secret"}, {{"ORIEL_HOST_TOKEN", "env-secret"}}, "flag-secret", "env-secret"},
        {"--token-file", {"--token-file", workspace.path("token")}, {}, "file-secret", "oriel-demo"},
        {"environment", {}, {{"ORIEL_HOST_TOKEN", "env-secret"}}, "env-secret", "oriel-demo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--listen", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        HostProcess host(workspace, args, c.env);
        EXPECT_EQ(host.request("GET", "/metrics", "", c.accepted).status, 200);
        EXPECT_EQ(host.request("GET", "/metrics", "", c.refused).status, 401);
        Reply health = host.request("GET", "/healthz", "", "");  // health needs no token
        EXPECT_EQ(health.status, 200);
        EXPECT_EQ(health.body, json({{"status", "ok"}}));  // and tells nothing but that
    }
}

TEST(HostLifecycle, ServesOverTls) {
    Workspace workspace;
    std::string cert = workspace.path("cert.pem"), key = workspace.path("key.pem");
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" + key +
                          "' -out '" + cert + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    HostProcess host(workspace, {"--listen", "127.0.0.1:0", "--cert", cert, "--key", key});
    std::string id = host.create();
    EXPECT_EQ(host.invoke(id, "Echo", {"over TLS"}).body["result"], "over TLS");
    // A reply too large to be sent whole goes out in pieces over TLS too.
    Reply big = host.invoke(id, "Big", {8});
    ASSERT_EQ(big.status, 200);
    // The closing tags show the large reply arrived whole.
    EXPECT_TRUE(big.body["result"]["$packet"].get<std::string>().ends_with("</ROWDATA></DATAPACKET>"));
    // Plain HTTP gets no answer from a TLS port.
    httplib::Client plain("127.0.0.1", host.port());
    plain.set_read_timeout(5);
    EXPECT_FALSE(plain.Get("/healthz"));
}

TEST(HostLifecycle, TheCommandLineRefusesWhatCannotWork) {
    Workspace workspace;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output;
    };
    // Status 0 is for --help. Status 2 is for arguments that are wrong in themselves (a missing
    // --key, both token flags, a zero cap, a port past 65535, an unknown flag). Status 1 is for
    // problems found when the arguments are used.
    const Case cases[] = {
        {{"--help"}, 0, "usage: orielhost"},
        {{"--listen", "0.0.0.0:0"}, 1, "needs a token"},
        {{"--cert", "c.pem"}, 2, "both --cert and --key"},
        {{"--cert", "missing.pem", "--key", "missing.pem"}, 1, "cannot use the certificate"},
        {{"--token", "a", "--token-file", "f"}, 2, "either --token or --token-file"},
        {{"--max-objects", "0"}, 2, "--max-objects"},
        {{"--listen", "127.0.0.1:99999"}, 2, "--listen"},
        {{"--token-file", "/nonexistent/token"}, 1, "cannot read the token file"},
        {{"--bogus"}, 2, "unknown argument '--bogus'"},
    };
    for (const auto& c : cases) {
        // Each case is traced by its first argument.
        SCOPED_TRACE(c.args.front());
        Finished f = runToExit(workspace, c.args);
        EXPECT_EQ(f.status, c.status) << f.output;
        EXPECT_TRUE(contains(f.output, c.output)) << f.output;
    }
}

}  // namespace
}  // namespace oriel::hosttest
