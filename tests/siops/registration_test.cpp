// NhSiReg: a stay of class 12 registered with the bureau, checked against
// the bureau's own state.
#include <future>

#include "si_fixture.h"

namespace oriel::test {
namespace {

// Fixture for NhSiReg. On success the new serial comes back in the value string.
class Registration : public SiTest {
protected:
    struct Outcome {
        LONG32 isErr;
        std::string value;
    };
    // isErr starts at 99 so an unset result is caught. on picks a second server object, and when
    // it is null the fixture's own server is used.
    Outcome reg(LONG32 patId, LONG32 isRep, IPublicServer* on = nullptr) {
        LONG32 isErr = 99;
        BSTR value = Bstr("passed in").detach();
        EXPECT_EQ((on ? on : server.p)->NhSiReg(patId, 57, isRep, &isErr, &value), S_OK);
        return {isErr, Bstr::attach(value).toUtf8()};
    }
    std::string serialOf(int patId) {
        return db.scalar("SELECT sibsnsid FROM patnow WHERE patid=" + std::to_string(patId));
    }
    // A stay of class 12 that the bureau has not heard of.
    void newBureauStay() {
        db.exec("UPDATE patnow SET balclsid=12, sicode='NH2026000102', sidisid=2 WHERE patid=5002");
    }
};

TEST_F(Registration, ANewStayIsRegisteredAndItsSerialKept) {
    newBureauStay();
    Outcome r = reg(5002, 0);
    ASSERT_EQ(r.isErr, 0) << r.value;
    EXPECT_EQ(serialOf(5002), r.value);
    EXPECT_EQ(registrations("ZY5002"), r.value + " active");
    // The journal holds GBK bytes, so the expected request is converted before comparison.
    EXPECT_EQ(bureau("SELECT request FROM journal ORDER BY id DESC LIMIT 1"),
              text::Utf8ToGbk("01|ZY5002|NH2026000102||2026-03-06|急性阑尾炎|21|3|8|0|0|0|0|0"));
    EXPECT_EQ(OpenTransactions(db), "0");
}

TEST_F(Registration, ReRegisteringCancelsThePreviousRegistrationFirst) {
    // With isRep 1, SB0001 is cancelled before the new registration, so the visit shows the
    // cancelled serial first and then the new active one.
    Outcome r = reg(5001, 1);
    ASSERT_EQ(r.isErr, 0) << r.value;
    EXPECT_NE(r.value, "SB0001");
    EXPECT_EQ(serialOf(5001), r.value);
    EXPECT_EQ(registrations("ZY5001"), "SB0001 cancelled\n" + r.value + " active");

    // Without piIsRep the bureau refuses a visit it holds already; its text is
    // the answer and the stored serial stays.
    Outcome again = reg(5001, 0);
    EXPECT_EQ(again.isErr, -1);
    EXPECT_EQ(again.value.rfind("该住院号已有有效的入院登记", 0), 0u) << again.value;
    EXPECT_EQ(serialOf(5001), r.value);
}

TEST_F(Registration, StaysTheBureauCannotTakeAreRefusedBeforeItIsAsked) {
    // 5005 loses its admission date. 5006 gets a diagnosis that contains "|", the request
    // separator. 5010 gets a blank SI number.
    db.exec("UPDATE patnow SET balclsid=12, sicode='NH2026000105', indate=NULL WHERE patid=5005;"
            "UPDATE patnow SET balclsid=12, sicode='NH2026000106', indiagn='糖尿病|高血压' WHERE patid=5006;"
            "UPDATE patnow SET balclsid=12, sicode=' ' WHERE patid=5010");
    struct Case {
        LONG32 patId;
        std::string value;
    };
    const Case cases[] = {
        {9999, "找不到住院信息!"},
        {5012, "当前监控级别不是南海社保，不能发送信息。"},  // class 13
        {5002, "当前监控级别不是南海社保，不能发送信息。"},  // class 1
        {5007, "出错,请先输入医保号！"},                      // SI number "0"
        {5010, "出错,请先输入医保号！"},                      // blank
        {5005, "出错,该住院没有入院日期！"},
        {5006, "登记南海社保出错：社保请求字段含有不能发送的字符：糖尿病|高血压"},
    };
    const int asked = journalCount();
    for (const auto& c : cases) {
        Outcome r = reg(c.patId, 1);
        EXPECT_EQ(r.isErr, -1) << c.patId;
        EXPECT_EQ(r.value, c.value) << c.patId;
    }
    // No case reaches the bureau: every check runs before a request is sent.
    EXPECT_EQ(journalCount(), asked);
    EXPECT_EQ(OpenTransactions(db), "0");
}

TEST_F(Registration, AStayNeverRegisteredIsRegisteredWithoutACancellation) {
    newBureauStay();
    Outcome r = reg(5002, 1);
    ASSERT_EQ(r.isErr, 0) << r.value;
    // With isRep set but no stored serial, no "99" cancellation request is sent.
    EXPECT_EQ(bureau("SELECT count(*) FROM journal WHERE CAST(request AS TEXT) LIKE '99|%'"), "0");
}

TEST_F(Registration, ASerialThatCannotBeStoredIsCancelledAtTheBureau) {
    newBureauStay();
    // The check admits only six-character serials such as "SB0001". The eight-character serial the
    // bureau returns cannot be saved.
    db.exec("ALTER TABLE patnow ADD CONSTRAINT old_serials_only CHECK (sibsnsid LIKE 'SB00__') NOT VALID");
    Outcome r = reg(5002, 0);
    EXPECT_EQ(r.isErr, -1);
    ASSERT_EQ(r.value.rfind("保存交易流水号出错：SB", 0), 0u) << r.value;
    const std::string serial = r.value.substr(std::string("保存交易流水号出错：").size());
    EXPECT_EQ(registrations("ZY5002"), serial + " cancelled");
    EXPECT_EQ(serialOf(5002), "");

    // When the bureau refuses that cancellation too, its text follows and the
    // error log names the serial left standing.
    fault("refuse99", "撤销被拒绝");
    Outcome refused = reg(5002, 0);
    EXPECT_EQ(refused.isErr, -1);
    ASSERT_NE(refused.value.find("撤销被拒绝"), std::string::npos) << refused.value;
    // The eight characters after the prefix are the serial that the failed cancellation left
    // active.
    const std::string standing = refused.value.substr(std::string("保存交易流水号出错：").size(), 8);
    EXPECT_NE(errorLog().find("-- 撤销社保登记失败，交易流水号：" + standing + "，撤销被拒绝"), std::string::npos)
        << errorLog();
}

TEST_F(Registration, TwoClerksReRegisteringOneStayLeaveOneRegistration) {
    Ref<IPublicServer> other{library.create()};
    auto first = std::async(std::launch::async, [&] { return reg(5001, 1); });
    // The second call uses a separate server object, so the two calls run in parallel against the
    // same stay.
    auto second = std::async(std::launch::async, [&] { return reg(5001, 1, other.p); });
    Outcome a = first.get(), b = second.get();
    EXPECT_EQ(a.isErr, 0) << a.value;
    EXPECT_EQ(b.isErr, 0) << b.value;
    // Exactly one active registration survives, and it is the serial patnow ends up holding.
    EXPECT_EQ(bureau("SELECT count(*) FROM registrations WHERE visit='ZY5001' AND state='active'"), "1");
    EXPECT_EQ(bureau("SELECT serial FROM registrations WHERE visit='ZY5001' AND state='active'"), serialOf(5001));
}

}  // namespace
}  // namespace oriel::test
