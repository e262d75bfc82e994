// The fault switches: set with bureauctl, they act at once on every process
// that has the library loaded, and each one does exactly what the gateway's
// tests rely on. A switch that answers instead of the bureau changes nothing.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/bureau/bureau_harness.h"

namespace oriel::bureautest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRegister = "01|ZY6000|NH2026000005||2026-03-01|肺炎|21|3|57|0|0|0|0|0";

// A caller that ran INIT before any switch was set.
class Faults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(caller.init()->result, 0); }
    void fault(const std::string& args) { ASSERT_EQ(home.ctl("fault " + args).exitCode, 0) << args; }
    std::string journalNote() { return home.table("journal 1").at(0)["result"]; }

    BureauHome home;
    SiCaller caller{home.path()};
};

TEST_F(Faults, AnsweringSwitchesReplaceTheBureauAndChangeNothing) {
    struct Case {
        const char* fault;
        const char* request;
        std::int32_t result;
        std::string raw;  // the reply buffer as left, up to the last byte written
    };
    const Case cases[] = {
        {"refuse 社保中心系统维护 请稍候", kRegister, -1, Gbk("社保中心系统维护 请稍候") + '\0'},
        {"refuse", "17|3|2026-01-05", -1, Gbk("社保中心暂停服务") + '\0'},
        {"refuse99 不受理撤销", "99|SB0001|01|8", -1, Gbk("不受理撤销") + '\0'},
        {"result -2", kRegister, -2, Gbk("强制结果-2") + '\0'},
        {"result 7", "99|SB0001|01|8", 7, Gbk("强制结果7") + '\0'},
        {"nul", kRegister, 0, std::string("AB\0CD\0", 6)},
        {"overlong 10000", kRegister, 0, std::string(10000, 'X') + '\0'},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.fault).substr(0, std::string(c.fault).find(' '));
        fault(c.fault);
        Reply reply = caller.mustCall(c.request);
        EXPECT_EQ(reply.result, c.result) << c.fault;
        EXPECT_EQ(reply.raw, c.raw) << c.fault;
        fault(name + " off");
        auto journal = home.table("journal 1");
        EXPECT_EQ(journal.at(0)["result"], std::to_string(c.result)) << c.fault;
    }
    EXPECT_EQ(home.status()["registrations_active"], "4");
    EXPECT_EQ(home.status()["registrations_cancelled"], "0");
    // With every switch off the bureau answers again.
    EXPECT_EQ(caller.mustCall(kRegister).result, 0);
}

TEST_F(Faults, Refuse99LeavesOtherBusinessAlone) {
    fault("refuse99 不受理撤销");
    EXPECT_EQ(caller.mustCall(kRegister).result, 0);
    EXPECT_EQ(caller.mustCall("05|ZY6000||4||||||0100000").result, 0);
    EXPECT_EQ(caller.mustCall("99|SB001001|01|8").result, -1);
    fault("refuse99 off");
    EXPECT_EQ(caller.mustCall("99|SB001001|01|8").result, 0);
}

TEST_F(Faults, GarbageIsNotGbk) {
    fault("garbage");
    Reply reply = caller.mustCall("17|3|2026-01-05");
    EXPECT_EQ(reply.result, 0);
    ASSERT_FALSE(reply.text().empty());
    EXPECT_THROW(Utf8(reply.text()), text::EncodingError);
}

TEST_F(Faults, SlowDelaysAndThenHandles) {
    fault("slow 400");
    auto start = std::chrono::steady_clock::now();
    Reply reply = caller.mustCall(kRegister);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(reply.utf8(), "SB001001|");
}

TEST_F(Faults, HangNeverReturns) {
    fault("hang");
    EXPECT_FALSE(caller.call(kRegister, 1500ms));
    EXPECT_TRUE(caller.running());
    EXPECT_EQ(journalNote(), "hang");
    EXPECT_EQ(home.table("registrations ZY6000").size(), 0u);
}

TEST_F(Faults, CrashDiesOfSigsegvInsideBusinessHandle) {
    fault("crash");
    EXPECT_FALSE(caller.call(kRegister));
    int status = caller.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(journalNote(), "crash");
}

TEST(InitFault, InitFailsWithTheTextAndTheLibraryStaysUninitialised) {
    BureauHome home;
    ASSERT_EQ(home.ctl("fault initfail 连接社保中心超时").exitCode, 0);
    SiCaller caller(home.path());
    auto init = caller.init();
    ASSERT_TRUE(init);
    EXPECT_EQ(init->result, -1);
    EXPECT_EQ(init->utf8(), "连接社保中心超时");
    Reply refused = caller.mustCall("17|3|2026-01-05");
    EXPECT_EQ(refused.result, -1);
    EXPECT_NE(refused.utf8().find("未初始化"), std::string::npos);

    ASSERT_EQ(home.ctl("fault initfail off").exitCode, 0);
    SiCaller fresh(home.path());
    EXPECT_EQ(fresh.init()->result, 0);
    EXPECT_EQ(fresh.mustCall("17|3|2027-01-01").result, 0);
}

TEST(FaultControl, SwitchesAreListedCheckedAndAllOffAfterAReset) {
    BureauHome home;
    EXPECT_EQ(home.ctl("faults").out, "none\n");
    EXPECT_EQ(home.ctl("fault refuse").exitCode, 0);
    EXPECT_EQ(home.ctl("fault slow 25").exitCode, 0);
    EXPECT_EQ(home.ctl("faults").out, "refuse\t社保中心暂停服务\nslow\t25\n");

    for (const char* args : {"fault", "fault nosuch", "fault result", "fault result abc", "fault slow -5",
                             "fault overlong 0", "fault hang 1", "fault crash now", "catalogue 4", "nosuch"})
        EXPECT_EQ(home.ctl(args).exitCode, 2) << args;

    // Reset: faults off, journal empty, registrations back to the seed.
    SiCaller caller(home.path());
    ASSERT_EQ(home.ctl("fault refuse off").exitCode, 0);
    ASSERT_EQ(home.ctl("fault slow off").exitCode, 0);
    ASSERT_EQ(caller.init()->result, 0);
    ASSERT_EQ(caller.mustCall(kRegister).result, 0);
    ASSERT_EQ(caller.mustCall("99|SB0001|01|8").result, 0);
    ASSERT_EQ(home.ctl("fault result -2").exitCode, 0);
    ASSERT_EQ(home.ctl("reset").exitCode, 0);
    EXPECT_EQ(home.ctl("faults").out, "none\n");
    auto status = home.status();
    EXPECT_EQ(status["journal"], "0");
    EXPECT_EQ(status["registrations_active"], "4");
    EXPECT_EQ(status["registrations_cancelled"], "0");
    EXPECT_EQ(home.table("registrations ZY5001").at(0)["state"], "active");
    // The process that was running sees the reset state at once.
    EXPECT_EQ(caller.mustCall(kRegister).utf8(), "SB001001|");
}

}  // namespace
}  // namespace oriel::bureautest
