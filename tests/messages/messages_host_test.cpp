// Ward messages as a remote client sends them: the real orielhost on loopback
// serving PublicServer objects over HTTP, on a private copy of the database.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/registry/self_registration.h"
#include "support/test_database.h"
#include "tests/host/host_process.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

using hosttest::HostProcess;
using hosttest::json;
using hosttest::Workspace;

class MessagesOverHttp : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
        auto registered = registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false);
        unsetenv("ORIEL_REGISTRY");
        ASSERT_EQ(registered.hr, S_OK) << registered.message;
    }

    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Workspace workspace;
};

TEST_F(MessagesOverHttp, SendReadExecute) {
    HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    const std::string id = host.create("OrielPublic.PublicServer");

    auto sent = host.invoke(id, "MsgSend", {2, "101;104;", "", 1, "新入院病人", "请安排床位。", ""});
    ASSERT_EQ(sent.status, 200) << sent.text;
    EXPECT_EQ(sent.body["hresult"], 0);
    EXPECT_EQ(sent.body["args"][6], "");
    EXPECT_EQ(db.scalar("SELECT string_agg(id || ':' || todep || ':' || subject, ' ' ORDER BY id) FROM messages "
                        "WHERE id > 4"),
              "5:101:新入院病人 6:104:新入院病人");

    // Another client, with its own object, reads and executes the first.
    const std::string reader = host.create("OrielPublic.PublicServer");
    auto read = host.invoke(reader, "MsgReadSet", {5, ""});
    EXPECT_EQ(read.body["args"], json::array({5, ""})) << read.text;
    auto executed = host.invoke(reader, "MsgExeSet", {5, 0, ""});
    EXPECT_EQ(executed.body["args"], json::array({5, 0, ""})) << executed.text;
    EXPECT_EQ(db.scalar("SELECT (readtm IS NOT NULL AND exetm IS NOT NULL) || ' ' || (SELECT exetm IS NULL FROM "
                        "messages WHERE id = 6) FROM messages WHERE id = 5"),
              "true true");

    // Failures come back in pv_Error of a completed call.
    struct Case {
        const char* method;
        json args;
        std::size_t errorAt;
        const char* error;
    };
    const Case cases[] = {
        {"MsgExeSet", {999, 1, ""}, 2, "找不到要执行的消息！."},
        {"MsgSend", {2, "", "12", 1, "s", "d", ""}, 6, "'' is not a valid integer value."},
        {"MsgSend", {2, " ", "", 1, "s", "d", "x"}, 6, "消息地址为空！."},
    };
    for (const auto& c : cases) {
        auto reply = host.invoke(reader, c.method, c.args);
        ASSERT_EQ(reply.status, 200) << reply.text;
        EXPECT_EQ(reply.body["hresult"], 0) << c.error;
        EXPECT_EQ(reply.body["args"][c.errorAt], c.error);
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM messages"), "6");
    EXPECT_EQ(OpenTransactions(db), "0");
}

}  // namespace
}  // namespace oriel::test
