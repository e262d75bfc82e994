// The host on the wire: it owns its address, reads any body as JSON,
// writes a large reply as it makes it.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/host/host_process.h"

namespace oriel::hosttest {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Peak resident memory of a process, in bytes.
long peakMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    return -1;
}

TEST(HostWire, ASecondHostOnTheSameAddressRefusesToStart) {
    Workspace workspace;
    HostProcess first(workspace, {"--listen", "127.0.0.1:0"});
    std::string id = first.create();
    Finished second = runToExit(workspace, {"--listen", "127.0.0.1:" + std::to_string(first.port())});
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_TRUE(contains(second.output, "already in use")) << second.output;
    // Every call still reaches the first host's objects.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(first.invoke(id, "Echo", {i}).body["result"], i);
}

TEST(HostWire, TheBodyIsReadAsJsonWhateverItsDeclaredType) {
    Workspace workspace;
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    std::string id = host.create();
    const std::string text(20000, 'x');  // well past a form parser's limits
    const std::string body = json{{"method", "Echo"}, {"args", {text + "&a=b"}}}.dump();
    for (const char* type : {"application/x-www-form-urlencoded", "text/plain", "application/json"}) {
        SCOPED_TRACE(type);
        auto c = host.client();
        auto r = c->Post(("/v1/objects/" + id + "/invoke").c_str(), {{"Authorization", "Bearer oriel-demo"}}, body, type);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
        EXPECT_EQ(json::parse(r->body)["result"], text + "&a=b");
    }
}

TEST(HostWire, ALargeReplyIsWrittenAsItIsMadeNotCopied) {
    Workspace workspace;
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    std::string id = host.create();
    ASSERT_EQ(host.invoke(id, "Big", {1}).status, 200);  // the paths are warm
    const long before = peakMemory(host.pid());
    Reply r = host.invoke(id, "Big", {100});
    const long after = peakMemory(host.pid());
    ASSERT_EQ(r.status, 200);
    const std::string& packet = r.body["result"]["$packet"].get_ref<const std::string&>();
    EXPECT_GT(packet.size(), 100u << 20 >> 1);
    EXPECT_TRUE(packet.ends_with("</ROWDATA></DATAPACKET>"));
    // The host's peak stays under twice the reply: the packet is held once
    // by the call's result (the object's dispatch may hold a second copy
    // for a moment) and goes out piece by piece, never as a second text.
    EXPECT_LT(after - before, 2 * static_cast<long>(r.text.size()))
        << "peak grew by " << ((after - before) >> 20) << " MiB for a reply of " << (r.text.size() >> 20) << " MiB";
}

}  // namespace
}  // namespace oriel::hosttest
