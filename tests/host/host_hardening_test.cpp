// The host against hostile clients on loopback: nesting refused while it is
// read, slow and silent sockets that hold no worker, lengths and framings
// refused at once, limits on what arguments decode to, the demo token
// decided on the address bound, named tokens reloaded without a restart,
// objects that answer only to their creator's token, and readiness.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "host/http_server.h"
#include "tests/host/host_process.h"

namespace oriel::hosttest {
namespace {

// True when part occurs anywhere in text. An empty part is always found, which the cases with an
// empty message rely on.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A plain TCP connection to the host, written and read by hand.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        timeval wait{5, 0};  // no answer within this is no answer
        // With this timeout, each recv below returns -1 after five silent seconds instead of
        // blocking forever. That is what ends the loop in receive() when the host keeps the
        // connection open.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    // Closing in the destructor ends the connection from the client side whenever the object
    // leaves scope, such as at the end of each loop iteration.
    ~RawConnection() { close(fd_); }
    // Copying is deleted because two copies would close the same descriptor twice.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Counts as sent only if the whole string went out in one call. MSG_NOSIGNAL turns a write to
    // a socket the host has closed into an error return instead of a SIGPIPE that would end the
    // test process.
    bool send(const std::string& data) { return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size()); }
    // What arrives until the host closes or nothing comes for a while.
    std::string receive() {
        std::string out;
        char buffer[4096];
        // Appends until recv returns 0 (host closed) or -1 (timeout or error). A host that never
        // closes costs up to five seconds here.
        for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    // What one read brings.
    std::string receiveSome() {
        char buffer[4096];
        // A single recv returns only what has arrived so far. This lets the 100-continue check
        // read the interim reply on its own before the body is sent.
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // True once the host has closed the connection (what it sent before is
    // read and dropped).
    bool closedByHost() {
        char buffer[4096];
        // Lowers the receive timeout to 200 ms for this read and every later one on this socket.
        // Each check therefore waits at most that long on a host that still holds the connection.
        timeval quick{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &quick, sizeof quick);
        for (;;) {
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            // Data still arriving means the host has not closed yet, so it is dropped and the loop
            // reads again.
            if (n > 0) continue;
            // Zero is an orderly close, and any error other than a timeout (a reset, for instance)
            // also counts as closed. EAGAIN or EWOULDBLOCK after 200 ms of silence means the
            // connection is still open.
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

private:
    // Stays -1 until the constructor's socket call; the destructor closes whatever is held here.
    int fd_ = -1;
};

// Compared with the hresult member of replies as a signed 32-bit integer.
constexpr int kInvalidArg = -2147024809;  // E_INVALIDARG

TEST(HostHardening, NestingIsRefusedWhileTheBodyIsRead) {
    Workspace workspace;
    // Port 0 leaves the choice of a free port to the system, so hosts started by different tests
    // do not collide.
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    std::string id = host.create();
    const std::string invoke = "/v1/objects/" + id + "/invoke";
    std::string deepObjects;
    // 70 000 prefixes of {"a": around a single 1, closed by 70 000 braces, give an object nested
    // 70 000 deep. That is far past the 64 levels the expected messages name.
    for (int i = 0; i < 70000; ++i) deepObjects += "{\"a\":";
    deepObjects += "1" + std::string(70000, '}');
    struct Case {
        const char* what;
        std::string body;
        const char* message;
    };
    // The third case hides the nesting in a member beside method and args. It shows the depth
    // limit covers the whole body, not only the parts the host goes on to use.
    const Case cases[] = {
        {"90 000 nested arrays", R"({"method":"Echo","args":[)" + std::string(90000, '[') + std::string(90000, ']') + "]}",
         "arrays nest deeper than 64"},
        {"70 000 nested objects", R"({"method":"Echo","args":[)" + deepObjects + "]}", "nests deeper than 64"},
        {"nested in a member the host ignores", R"({"method":"Echo","args":[1],"x":)" + std::string(90000, '[') +
                                                    std::string(90000, ']') + "}",
         "nests deeper than 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = host.request("POST", invoke, c.body);
        // Failure output shows only the first 300 characters of the reply, keeping it short
        // however long the reply is.
        EXPECT_EQ(r.status, 400) << r.text.substr(0, 300);
        EXPECT_EQ(r.body["hresult"], kInvalidArg);
        EXPECT_TRUE(contains(r.text, c.message)) << r.text.substr(0, 300);
    }
    // A normal call on the same object after the three refusals shows the host and the object both
    // outlived them.
    EXPECT_EQ(host.invoke(id, "Echo", {"still here"}).body["result"], "still here");
}

TEST(HostHardening, SlowAndSilentClientsHoldNoWorker) {
    Workspace workspace;
    std::string cert = workspace.path("cert.pem"), key = workspace.path("key.pem");
    // Makes a self-signed certificate and key, valid for one day, in the workspace using the
    // openssl command line. The test stops here if the command fails.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" + key +
                           "' -out '" + cert + "' 2>/dev/null")
                              .c_str()),
              0);
    struct Case {
        const char* what;
        std::vector<std::string> tls;
        std::string sent;  // what each hostile client sends, then nothing
    };
    // The first case stops partway through a header name. The second sends a complete head
    // promising 100 bytes, then only one. The third opens a TLS port and sends nothing, so no
    // handshake ever starts.
    const Case cases[] = {
        {"request heads begun and never ended", {}, "POST /v1/objects HTTP/1.1\r\nHo"},
        {"a body announced and never sent", {},
         "POST /v1/objects HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer oriel-demo\r\nContent-Length: 100\r\n\r\n{"},
        {"TLS connections that never say hello", {"--cert", cert, "--key", key}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two workers against 24 stalled sockets means the health check below can only be answered
        // if stalled connections occupy no worker. The two-second head timeout keeps the later
        // wait for the closes short.
        std::vector<std::string> args{"--listen", "127.0.0.1:0", "--threads", "2", "--head-timeout", "2"};
        // Only the TLS case adds flags; for the others c.tls is empty and nothing is appended.
        args.insert(args.end(), c.tls.begin(), c.tls.end());
        // A fresh host per case keeps one case's open sockets and timeout counts from carrying
        // into the next.
        HostProcess host(workspace, args);
        std::vector<std::unique_ptr<RawConnection>> hostile;
        for (int i = 0; i < 24; ++i) {
            hostile.push_back(std::make_unique<RawConnection>(host.port()));
            // An empty sent string is skipped, so the TLS sockets stay completely silent.
            if (!c.sent.empty()) hostile.back()->send(c.sent);
        }
        // Two workers, 24 hostile sockets: the host still answers at once.
        EXPECT_EQ(host.request("GET", "/healthz", "", "").status, 200);
        // Creating and invoking an object shows ordinary authenticated requests also get through
        // while the hostile sockets are open.
        std::string id = host.create();
        EXPECT_EQ(host.invoke(id, "Echo", {1}).body["result"], 1);
        // And closes every hostile socket once its deadline passes.
        for (auto& h : hostile) EXPECT_TRUE(eventually([&] { return h->closedByHost(); }));
        // Only the presence of the timeout series is checked, not its count.
        EXPECT_TRUE(contains(host.request("GET", "/metrics").text, "orielhost_rejected_requests_total{reason=\"timeout\"}"));
    }
}

TEST(HostHardening, FramingThatCouldBeReadTwoWaysIsRefusedAtOnce) {
    Workspace workspace;
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    // Shared head with Host and the demo token. Each case appends its own framing headers and, for
    // some, the create body.
    const std::string head = "POST /v1/objects HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer oriel-demo\r\n";
    // This body is exactly 28 bytes, the Content-Length used both in the cases and in the
    // well-framed requests below.
    const std::string create = R"({"progid":"HostTest.Object"})";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // Lengths that parse but exceed the limit get 413, including the 23-digit one that no 64-bit
    // integer holds. The 100-continue case must get its 413 without any interim 100 being sent
    // first. Ambiguous or malformed framing gets 400.
    const Case cases[] = {
        {"a negative length", head + "Content-Length: -1\r\n\r\n", "HTTP/1.1 400"},
        {"a length beyond the limit", head + "Content-Length: 1000000000\r\n\r\n", "HTTP/1.1 413"},
        {"a length beyond any number", head + "Content-Length: 99999999999999999999999\r\n\r\n", "HTTP/1.1 413"},
        {"100-continue for too much", head + "Expect: 100-continue\r\nContent-Length: 300000000\r\n\r\n", "HTTP/1.1 413"},
        {"two lengths", head + "Content-Length: 28\r\nContent-Length: 5\r\n\r\n" + create, "HTTP/1.1 400"},
        {"a length beside chunked coding", head + "Content-Length: 28\r\nTransfer-Encoding: chunked\r\n\r\n" + create,
         "HTTP/1.1 400"},
        {"a coding other than chunked", head + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400"},
        {"a bare line feed", "POST /v1/objects HTTP/1.1\nHost: x\r\n\r\n", "HTTP/1.1 400"},
        {"a folded header", head + "Content-Length: 28\r\n x: y\r\n\r\n" + create, "HTTP/1.1 400"},
        {"no Host", "GET /healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"a bad chunk size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own connection because every refusal is expected to end with the host
        // closing it.
        RawConnection connection(host.port());
        connection.send(c.request);
        // Returns once the host closes or after five silent seconds, so a refusal that left the
        // connection open still returns and closedByHost then reports it.
        std::string reply = connection.receive();
        // The first 12 characters are "HTTP/1.1 " followed by the three-digit status.
        EXPECT_EQ(reply.substr(0, 12), c.status) << reply;
        EXPECT_FALSE(contains(reply, "100 Continue")) << reply;
        EXPECT_TRUE(contains(reply, "Connection: close")) << reply;
        EXPECT_TRUE(connection.closedByHost());
    }
    // What is well framed still works, chunked and 100-continue included.
    RawConnection chunked(host.port());
    // A 5-byte chunk with {"pro, then a chunk of hex 17 = 23 bytes carrying an extension ;ext=1,
    // then the zero chunk. 5 + 23 = 28, which is the create body split in two.
    chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"pro\r\n17;ext=1\r\ngid\":\"HostTest.Object\"}\r\n0\r\n\r\n");
    EXPECT_TRUE(contains(chunked.receive().substr(0, 12), "HTTP/1.1 201"));
    RawConnection expecting(host.port());
    expecting.send(head + "Expect: 100-continue\r\nContent-Length: 28\r\n\r\n");
    // The interim 100 Continue must arrive on its own before any body is sent; receiveSome reads
    // just that.
    EXPECT_EQ(expecting.receiveSome(), "HTTP/1.1 100 Continue\r\n\r\n");
    expecting.send(create);
    // Only after the 28 body bytes are sent does the final 201 come back on the same connection.
    EXPECT_EQ(expecting.receiveSome().substr(0, 12), "HTTP/1.1 201");
}

TEST(HostHardening, WhatArgumentsDecodeToIsLimited) {
    Workspace workspace;
    // 8388608 is 8 << 20 (8 MiB). The 9 MiB body below exceeds it, while the 3 MiB one fits.
    HostProcess host(workspace, {"--listen", "127.0.0.1:0", "--max-body", "8388608"});
    std::string id = host.create();
    const std::string invoke = "/v1/objects/" + id + "/invoke";
    std::string zeros = "0";
    // "0" plus a million ",0" gives 1 000 001 values in about 2 MB, well under the body limit. So
    // the value count alone has to produce the 413.
    for (int i = 0; i < 1'000'000; ++i) zeros += ",0";
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* message;
    };
    // A 1e400 inside args is refused with the argument's position and parameter name. The same
    // number in a member the host skips is accepted. The two passing cases use an empty message,
    // which contains() always finds.
    const Case cases[] = {
        {"a million and one values", R"({"method":"Echo","args":[[)" + zeros + "]]}", 413, "more than 1000000 values"},
        {"a body past --max-body", R"({"method":"Echo","args":[")" + std::string(9 << 20, 'x') + "\"]}", 413,
         "too large"},
        {"a number beyond a double", R"({"method":"Echo","args":[1e400]})", 400,
         "argument 1 (piValue) of Echo: the number 1e400 is beyond the range of a double"},
        {"within the limits", R"({"method":"Echo","args":[")" + std::string(3 << 20, 'x') + "\"]}", 200, ""},
        {"1e400 in a member the host skips", R"({"method":"Echo","args":[1],"later":{"x":1e400}})", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = host.request("POST", invoke, c.body);
        EXPECT_EQ(r.status, c.status) << r.text.substr(0, 300);
        EXPECT_TRUE(contains(r.text, c.message)) << r.text.substr(0, 300);
    }
}

TEST(HostHardening, TheDemoTokenIsDecidedOnTheAddressBound) {
    struct Case {
        const char* address;
        int family;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", AF_INET, true},   {"127.200.3.4", AF_INET, true}, {"10.0.0.1", AF_INET, false},
        {"0.0.0.0", AF_INET, false},    {"::1", AF_INET6, true},         {"::", AF_INET6, false},
        {"::ffff:127.0.0.1", AF_INET6, true}, {"::ffff:10.0.0.1", AF_INET6, false},
        {"fe80::1", AF_INET6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // sockaddr_storage is large enough for either family; the family is set before the address
        // bytes are written.
        sockaddr_storage address{};
        address.ss_family = static_cast<sa_family_t>(c.family);
        // Points at sin_addr or sin6_addr inside the same storage, so inet_pton writes where
        // IsLoopbackAddress reads for that family.
        void* bytes = c.family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr)
                                          : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
        // inet_pton returns 1 only for a valid address text, and ASSERT ends the case otherwise.
        ASSERT_EQ(inet_pton(c.family, c.address, bytes), 1);
        EXPECT_EQ(host::IsLoopbackAddress(reinterpret_cast<sockaddr*>(&address)), c.loopback);
    }
    // Spelled unlike 127.x, yet loopback: the demo token serves.
    Workspace workspace;
    // The IPv6 wildcard is not loopback, so with no token given the host refuses to start and
    // exits with status 1.
    Finished refused = runToExit(workspace, {"--listen", "[::]:0"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.output, "needs a token")) << refused.output;
    HostProcess mapped(workspace, {"--listen", "[::ffff:127.0.0.1]:0"});
    // The demo token is offered on the mapped address even though its text does not begin with
    // 127.
    EXPECT_TRUE(contains(mapped.log(), "demo token")) << mapped.log();
}

TEST(HostHardening, NamedTokensComeFromTheFileAndAreReadAgainOnSighup) {
    Workspace workspace;
    const std::string file = workspace.path("tokens");
    // One comment line, then a name and a token per line, separated by spaces or by a tab.
    std::ofstream(file) << "# one token per ward\nward-3a  tok-3a-secret\nward-5b\ttok-5b-secret\n";
    HostProcess host(workspace, {"--listen", "127.0.0.1:0", "--token-file", file});
    EXPECT_EQ(host.request("GET", "/metrics", "", "tok-3a-secret").status, 200);
    EXPECT_EQ(host.request("GET", "/metrics", "", "tok-5b-secret").status, 200);
    // Once a token file is given, the demo token is refused.
    EXPECT_EQ(host.request("GET", "/metrics", "", "oriel-demo").status, 401);
    // The object is created under ward-3a's token, and its id is kept for the checks after the
    // reload.
    Reply created = host.post("/v1/objects", {{"progid", kTestProgId}}, "tok-3a-secret");
    ASSERT_EQ(created.status, 201);
    const std::string id = created.body["id"];

    // Ward 5b withdrawn, ward 7 added, ward 3a's token renewed.
    std::ofstream(file) << "ward-3a tok-3a-renewed\nward-7 tok-7-secret\n";
    // SIGHUP makes the running host read the file again; the process and its objects stay.
    kill(host.pid(), SIGHUP);
    // The reload is not immediate, so the test polls until ward 7's new token is accepted before
    // checking the withdrawn ones.
    EXPECT_TRUE(eventually([&] { return host.request("GET", "/metrics", "", "tok-7-secret").status == 200; }));
    EXPECT_EQ(host.request("GET", "/metrics", "", "tok-5b-secret").status, 401);
    EXPECT_EQ(host.request("GET", "/metrics", "", "tok-3a-secret").status, 401);
    // The object belongs to the name: the renewed token reaches it.
    EXPECT_EQ(host.post("/v1/objects/" + id + "/invoke", {{"method", "Echo"}, {"args", {5}}}, "tok-3a-renewed")
                  .body["result"],
              5);

    // A file that cannot be read leaves the tokens as they were.
    std::ofstream(file) << "ward-3a tok a b\n";
    // After this signal the host must log that the tokens are unchanged. Ward 7's token, from the
    // previous reload, still being accepted shows the whole earlier set was kept.
    kill(host.pid(), SIGHUP);
    EXPECT_TRUE(eventually([&] { return contains(host.log(), "the tokens stay as they were"); }));
    EXPECT_EQ(host.request("GET", "/metrics", "", "tok-7-secret").status, 200);
}

TEST(HostHardening, AnObjectAnswersOnlyToItsCreatorsToken) {
    Workspace workspace;
    const std::string file = workspace.path("tokens");
    std::ofstream(file) << "ward-3a tok-3a\nward-5b tok-5b\n";
    HostProcess host(workspace, {"--listen", "127.0.0.1:0", "--token-file", file});
    // Created with ward-3a's token; only that name's token should reach it.
    const std::string id = host.post("/v1/objects", {{"progid", kTestProgId}}, "tok-3a").body["id"];
    const json call = {{"method", "Echo"}, {"args", {1}}};
    Reply stranger = host.post("/v1/objects/" + id + "/invoke", call, "tok-5b");
    // An id never returned by create, used to compare what a stranger sees with what an unknown id
    // gives.
    Reply unknown = host.post("/v1/objects/00112233445566778899aabbccddeeff/invoke", call, "tok-5b");
    EXPECT_EQ(stranger.status, 404);
    EXPECT_EQ(stranger.body, unknown.body);  // nothing tells that the object exists
    // A stranger's delete also gets 404 and leaves the object in place, as the creator's call next
    // shows.
    EXPECT_EQ(host.request("DELETE", "/v1/objects/" + id, "", "tok-5b").status, 404);
    EXPECT_EQ(host.post("/v1/objects/" + id + "/invoke", call, "tok-3a").body["result"], 1);
    // The creator can still delete it.
    EXPECT_EQ(host.request("DELETE", "/v1/objects/" + id, "", "tok-3a").status, 200);
}

TEST(HostHardening, ReadinessTellsWhetherObjectsCanBeActivated) {
    Workspace workspace;
    struct Case {
        std::map<std::string, std::string> env;
        int status;
        const char* body;
    };
    // The second case sets HOST_TEST_REFUSE_ACTIVATION in the host's environment and expects 503
    // with "not ready".
    const Case cases[] = {
        {{}, 200, "ready"},
        {{{"HOST_TEST_REFUSE_ACTIVATION", "1"}}, 503, "not ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // --ready-class names the class whose activation decides readiness.
        HostProcess host(workspace, {"--listen", "127.0.0.1:0", "--ready-class", kTestProgId}, c.env);
        Reply ready = host.request("GET", "/readyz", "", "");  // no token needed
        EXPECT_EQ(ready.status, c.status) << ready.text;
        EXPECT_EQ(ready.body, json({{"status", c.body}}));
        // Health answers ok in both cases, so liveness does not depend on activation succeeding.
        EXPECT_EQ(host.request("GET", "/healthz", "", "").body, json({{"status", "ok"}}));
    }
}

}  // namespace
}  // namespace oriel::hosttest
