// The bureau's business through its library, as the server's runner calls
// it: what it accepts, what it refuses and why, what it keeps, and that its
// state is one for every process.
#include <gtest/gtest.h>

#include "tests/bureau/bureau_harness.h"

namespace oriel::bureautest {
namespace {

// A bureau with one caller process that has run INIT.
class BureauRequests : public ::testing::Test {
protected:
    void SetUp() override {
        auto init = caller.init();
        ASSERT_TRUE(init);
        ASSERT_EQ(init->result, 0) << init->utf8();
    }
    std::vector<std::map<std::string, std::string>> registrations(const std::string& visit) {
        return home.table("registrations " + visit);
    }

    BureauHome home;
    SiCaller caller{home.path()};
};

constexpr const char* kRegister = "01|ZY6000|NH2026000005||2026-03-01|肺炎|21|3|57|0|0|0|0|0";

TEST_F(BureauRequests, RefusesWhatARealBureauRefusesAndChangesNothing) {
    struct Case {
        const char* request;  // UTF-8, sent as GBK
        const char* reason;   // part of the refusal
    };
    const Case cases[] = {
        {"", "未知的业务类型"},
        {"02|ZY5001", "未知的业务类型：02"},
        {"17", "字段个数不正确"},
        {"01|ZY6000|NH2026000005||2026-03-01|肺炎|21|3|57|0|0|0|0", "业务01的字段个数不正确：应为14个，收到13个"},
        {"01|ZY6000|NH2026000005||2026-03-01|肺炎|21|3|57|0|0|0|0|0|0", "收到15个"},
        {"99|SB0001|01", "业务99的字段个数不正确"},
        {"99|SB0001|01|8|", "业务99的字段个数不正确"},
        {"05|ZY5003||4|||||0100000", "业务05的字段个数不正确"},
        {"17|1|2026-01-05|", "业务17的字段个数不正确"},
        {"01|5001|NH2026000005||2026-03-01|肺炎|21|3|57|0|0|0|0|0", "住院号不正确"},
        {"01|ZY6000|NH2099000001||2026-03-01|肺炎|21|3|57|0|0|0|0|0", "查无此参保人，社保号：NH2099000001"},
        {"01|ZY6000|0||2026-03-01|肺炎|21|3|57|0|0|0|0|0", "查无此参保人"},
        {"01|ZY6000|||2026-03-01|肺炎|21|3|57|0|0|0|0|0", "查无此参保人"},
        {"01|ZY6000|NH2026000005||2026-02-30|肺炎|21|3|57|0|0|0|0|0", "入院日期不正确：2026-02-30"},
        {"01|ZY6000|NH2026000005||2026/03/01|肺炎|21|3|57|0|0|0|0|0", "入院日期不正确"},
        {"01|ZY6000|NH2026000005|||肺炎|21|3|57|0|0|0|0|0", "入院日期不正确"},
        {"01|ZY5001|NH2026000101||2026-03-06|肺炎|21|1|8|0|0|0|0|0", "不能重复登记：ZY5001，交易流水号SB0001"},
        {"99|SB999999|01|8", "找不到交易流水号：SB999999"},
        {"99||01|8", "找不到交易流水号"},
        {"99|SB0001|05|8", "只能撤销入院登记"},
        {"99|SB0001||8", "只能撤销入院登记"},
        {"05|ZY6000||4||||||0100000", "没有有效的入院登记，不能变更：ZY6000"},
        {"05|ZY5003||4||||||010000", "变更标志不正确"},
        {"05|ZY5003||4||||||01000000", "变更标志不正确"},
        {"05|ZY5003||4||||||01000a0", "变更标志不正确"},
        {"05|ZY5003|||2026-13-01|||||0010000", "入院日期不正确"},
        {"05|ZY5003||||||||0010000", "入院日期不正确"},
        {"05|ZY5003|NH2099000001|||||||1000000", "查无此参保人"},
        {"17|0|2026-01-05", "目录类别不正确：0"},
        {"17|4|2026-01-05", "目录类别不正确：4"},
        {"17||2026-01-05", "目录类别不正确"},
        {"17|01|2026-01-05", "目录类别不正确"},
        {"17|1|2026-1-5", "目录更新日期不正确"},
        {"17|1|", "目录更新日期不正确"},
    };
    const auto before = home.status();
    for (const Case& c : cases) {
        Reply reply = caller.mustCall(c.request);
        EXPECT_EQ(reply.result, -1) << c.request;
        EXPECT_NE(reply.utf8().find(c.reason), std::string::npos) << c.request << " -> " << reply.utf8();
        EXPECT_LT(reply.text().size(), 500u) << c.request;
    }
    // Bytes that are not GBK text are refused as such.
    caller.post("01|ZY6000|\xFF\xFF|");
    auto notGbk = caller.receive();
    ASSERT_TRUE(notGbk);
    EXPECT_EQ(notGbk->result, -1);
    EXPECT_EQ(notGbk->utf8(), "请求不是有效的GBK文本");

    const auto after = home.status();
    for (const char* count : {"registrations_active", "registrations_cancelled", "changes"})
        EXPECT_EQ(after.at(count), before.at(count)) << count;
    // Every request is journalled with its refusal.
    auto journal = home.table("journal 100");
    ASSERT_EQ(journal.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(journal[i]["request"], cases[i].request);
        EXPECT_EQ(journal[i]["result"], "-1");
    }
    EXPECT_EQ(journal.back()["request"], "01|ZY6000|\xFF\xFF|");  // bureauctl's \xFF escapes undone
}

TEST_F(BureauRequests, RegistrationLivesThroughChangesAndCancellation) {
    Reply registered = caller.mustCall(kRegister);
    ASSERT_EQ(registered.result, 0) << registered.utf8();
    EXPECT_EQ(registered.utf8(), "SB001001|");
    auto rows = registrations("ZY6000");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["serial"], "SB001001");
    EXPECT_EQ(rows[0]["state"], "active");
    EXPECT_EQ(rows[0]["sicode"], "NH2026000005");
    EXPECT_EQ(rows[0]["indate"], "2026-03-01");
    EXPECT_EQ(rows[0]["diagnosis"], "肺炎");
    EXPECT_EQ(rows[0]["kind"], "3");
    EXPECT_EQ(rows[0]["staff"], "57");

    // The request forms the server sends: a new disease kind, then a new
    // date and diagnosis; only what the mask marks changes.
    EXPECT_EQ(caller.mustCall("05|ZY6000||4||||||0100000").result, 0);
    Reply changed = caller.mustCall("05|ZY6000|||2026-03-02|社区获得性肺炎 重症||||0011000");
    EXPECT_EQ(changed.result, 0) << changed.utf8();
    EXPECT_EQ(caller.mustCall("05|ZY6000|||2026-03-09|不变||||0000000").result, 0);
    rows = registrations("ZY6000");
    EXPECT_EQ(rows[0]["kind"], "4");
    EXPECT_EQ(rows[0]["indate"], "2026-03-02");
    EXPECT_EQ(rows[0]["diagnosis"], "社区获得性肺炎 重症");
    EXPECT_EQ(home.status()["changes"], "3");

    Reply twice = caller.mustCall(kRegister);
    EXPECT_EQ(twice.result, -1);
    EXPECT_NE(twice.utf8().find("SB001001"), std::string::npos);

    Reply cancelled = caller.mustCall("99|SB001001|01|8");
    EXPECT_EQ(cancelled.result, 0) << cancelled.utf8();
    rows = registrations("ZY6000");
    EXPECT_EQ(rows[0]["state"], "cancelled");
    EXPECT_EQ(rows[0]["cancel_staff"], "8");
    EXPECT_FALSE(rows[0]["cancelled"].empty());
    EXPECT_NE(caller.mustCall("99|SB001001|01|8").utf8().find("已经撤销"), std::string::npos);
    EXPECT_EQ(caller.mustCall("05|ZY6000||4||||||0100000").result, -1);

    // After the cancellation the visit can be registered afresh.
    Reply again = caller.mustCall(kRegister);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.utf8(), "SB001002|");
    rows = registrations("ZY6000");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(home.status()["registrations_active"], "5");
}

TEST_F(BureauRequests, TheDemoStaysRegistrationsCanBeCancelledAndChanged) {
    // 5001 is cancelled with a "99" when its admission is cancelled; 5003's
    // disease changes with a "05".
    EXPECT_EQ(caller.mustCall("99|SB0001|01|8").result, 0);
    EXPECT_EQ(caller.mustCall("05|ZY5003||4||||||0100000").result, 0);
    EXPECT_EQ(registrations("ZY5001")[0]["state"], "cancelled");
    EXPECT_EQ(registrations("ZY5003")[0]["kind"], "4");
}

TEST_F(BureauRequests, TheJournalKeepsEveryRequestWithItsReplyInOrder) {
    caller.mustCall(kRegister);
    caller.mustCall("99|SB001001|01|57");
    caller.mustCall("99|SB001001|01|57");
    auto journal = home.table("journal");
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["request"], kRegister);
    EXPECT_EQ(journal[0]["reply"], "SB001001|");
    EXPECT_EQ(journal[0]["result"], "0");
    EXPECT_EQ(journal[0]["pid"], std::to_string(caller.pid()));
    EXPECT_EQ(journal[1]["reply"], "撤销成功");
    EXPECT_EQ(journal[2]["result"], "-1");
    EXPECT_EQ(home.table("journal 1").size(), 1u);
}

TEST(BureauState, IsSharedByEveryProcessAndOutlivesThem) {
    BureauHome home;
    {
        SiCaller first(home.path());
        ASSERT_EQ(first.init()->result, 0);
        ASSERT_EQ(first.mustCall(kRegister).result, 0);
    }
    SiCaller second(home.path()), third(home.path());
    ASSERT_EQ(second.init()->result, 0);
    ASSERT_EQ(third.init()->result, 0);
    EXPECT_NE(second.mustCall(kRegister).utf8().find("不能重复登记"), std::string::npos);
    EXPECT_EQ(third.mustCall("99|SB001001|01|8").result, 0);
    EXPECT_EQ(second.mustCall("05|ZY6000||4||||||0100000").result, -1);
    EXPECT_EQ(second.mustCall(kRegister).utf8(), "SB001002|");
}

TEST(BureauState, OfProcessesRegisteringOneVisitTogetherExactlyOneWins) {
    BureauHome home;
    constexpr int kProcesses = 6, kVisits = 4;
    std::vector<std::unique_ptr<SiCaller>> callers;
    for (int i = 0; i < kProcesses; ++i) {
        callers.push_back(std::make_unique<SiCaller>(home.path()));
        ASSERT_EQ(callers.back()->init()->result, 0);
    }
    for (int visit = 0; visit < kVisits; ++visit) {
        const std::string request =
            "01|ZY" + std::to_string(7000 + visit) + "|NH2026000007||2026-03-01|肺炎|21|1|8|0|0|0|0|0";
        for (auto& caller : callers) caller->post(Gbk(request));
        int won = 0, refused = 0;
        for (auto& caller : callers) {
            auto reply = caller->receive();
            ASSERT_TRUE(reply);
            if (reply->result == 0) ++won;
            else if (reply->utf8().find("不能重复登记") != std::string::npos) ++refused;
        }
        EXPECT_EQ(won, 1) << request;
        EXPECT_EQ(refused, kProcesses - 1) << request;
        EXPECT_EQ(home.table("registrations ZY" + std::to_string(7000 + visit)).size(), 1u);
    }
    // One serial number each, none handed out twice.
    EXPECT_EQ(home.status()["registrations_active"], std::to_string(4 + kVisits));
}

TEST(BureauLibrary, RefusesRequestsBeforeInit) {
    BureauHome home;
    SiCaller caller(home.path());
    Reply reply = caller.mustCall("17|3|2026-01-05");
    EXPECT_EQ(reply.result, -1);
    EXPECT_NE(reply.utf8().find("未初始化"), std::string::npos);
}

}  // namespace
}  // namespace oriel::bureautest
