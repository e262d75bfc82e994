// AdPatCancelIn: an admission withdrawn before the ward, its inpatient
// number replaced by a new negative one, the bureau's registration cancelled.
#include <algorithm>
#include <future>

#include "patient_calls.h"

namespace oriel::test {
namespace {

constexpr const char* kFailed = " 取消该病人入院出错，请稍候再试... ";
constexpr const char* kAlreadyCancelled = "该病人已经取消入院";

class CancelAdmission : public PatientTest {
protected:
    // The inpatient numbers of the stay's patient rows: "PATIENT PATNOW".
    std::string numbersOf(int patId) {
        return db.scalar("SELECT (SELECT string_agg(inid::text, ',') FROM patient WHERE patnm = n.patnm) || ' ' || "
                         "n.inid FROM patnow n WHERE patid = " + std::to_string(patId));
    }
};

TEST_F(CancelAdmission, AStayThatMayNotBeCancelledIsRefusedAndKeepsItsNumber) {
    db.exec(
        // A charge not yet settled; a cashier settling the stay.
        "INSERT INTO patcost (patid, feeid, feekd, qty, price) VALUES (5002, 501, 1, 1, 0.5);"
        "UPDATE patnow SET lockstf = 9 WHERE patid = 5007;"
        // The older of two current stays, admitted once by its own count.
        "UPDATE patnow SET state = 10, bedid = NULL WHERE patid = 5010;"
        // A stay of a patient whose earlier stay was archived.
        "UPDATE patnow SET state = 10, bedid = NULL, inhtms = 1 WHERE patid = 5004");
    struct Case {
        LONG32 patId;
        const char* error;
    };
    const Case cases[] = {
        {0, " 调用参数不能为空！"},
        {9999, "在住院病人表中找不到指定病人"},
        {5003, "病人不是未入病区状态，不能取消入院。"},  // in the ward
        {5005, "病人不是未入病区状态，不能取消入院。"},  // state 20
        {5009, kAlreadyCancelled},
        {5011, "该病人住院次数已经超过一次"},
        {5010, "该病人住院次数已经超过一次"},
        {5004, "该病人住院次数已经超过一次"},
        {5006, "病人还有未冲销的押金"},
        {5002, "病人还有未结算的费用"},
        {5007, "取消入院过程中更新病人费用失败！ErrorCode=-2"},
    };
    const std::string numbers = db.scalar("SELECT string_agg(patid || ':' || inid, ',' ORDER BY patid) FROM patnow");
    for (const Case& c : cases) EXPECT_EQ(cancel(c.patId), c.error) << c.patId;
    EXPECT_EQ(db.scalar("SELECT string_agg(patid || ':' || inid, ',' ORDER BY patid) FROM patnow"), numbers);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM patient WHERE inid < 0"), "1");
    // The cost refresh ran and stays.
    EXPECT_EQ(db.scalar("SELECT ttlcost FROM patnow WHERE patid = 5002"), "0.50");
    EXPECT_EQ(newLogRows(), "");
    EXPECT_EQ(requests(), "");
}

TEST_F(CancelAdmission, TheNumberMovesEverywhereToTheNextFreeNegativeNumber) {
    // -2 is taken already (by a deposit); costs that round to 0 pass.
    db.exec("INSERT INTO deposit (id, inid, amt, wasdate) VALUES (99, -2, 10, '2026-01-01');"
            "INSERT INTO deposit (id, inid, patid, amt, wasdate) VALUES (98, 1002, 5002, 300, '2026-03-06');"
            "INSERT INTO patcost (patid, feeid, feekd, qty, price) VALUES (5002, 501, 1, 1, 0.04)");
    EXPECT_EQ(cancel(5002), "");
    EXPECT_EQ(db.scalar("SELECT (SELECT count(*) FROM patient WHERE inid = -3) || ' ' || (SELECT count(*) FROM patnow "
                        "WHERE inid = -3) || ' ' || (SELECT count(*) FROM deposit WHERE inid = -3) || ' ' || (SELECT "
                        "count(*) FROM patient WHERE inid = 1002)"),
              "1 1 1 0");
    EXPECT_EQ(db.scalar("SELECT state FROM patnow WHERE patid = 5002"), "10");
    EXPECT_EQ(newLogRows(), "8 取消入院 -1 -1 5002|住院号：1002改为:-3");
    EXPECT_EQ(requests(), "");  // class 1

    EXPECT_EQ(cancel(5002), kAlreadyCancelled);
    EXPECT_EQ(newLogRows(), "8 取消入院 -1 -1 5002|住院号：1002改为:-3");
}

TEST_F(CancelAdmission, ASequenceThatGivesNoNegativeNumberCancelsNothing) {
    db.exec("ALTER SEQUENCE seq_neginid MINVALUE -10 MAXVALUE 10 INCREMENT BY 1 RESTART WITH 0");
    const std::string before = patientRows();
    EXPECT_EQ(cancel(5001), kFailed);
    EXPECT_EQ(patientRows(), before);
    EXPECT_EQ(requests(), "");
    EXPECT_EQ(registrations("ZY5001"), "SB0001 active");
}

TEST_F(CancelAdmission, TheBureauCancelsTheRegistrationOfAStayOfClass12Or13) {
    db.exec("UPDATE patient SET balclsid = 12 WHERE inid = 1002; UPDATE patnow SET balclsid = 12 WHERE patid = 5002");
    EXPECT_EQ(cancel(5001, 3), "");
    EXPECT_EQ(cancel(5012, 3), "");
    EXPECT_EQ(cancel(5002, 3), "");  // class 12, never registered: no "99" with an empty serial
    EXPECT_EQ(requests(), "99|SB0001|01|3\n99|SB0012|01|3");
    EXPECT_EQ(registrations("ZY5001"), "SB0001 cancelled");
    EXPECT_EQ(registrations("ZY5012"), "SB0012 cancelled");
    EXPECT_EQ(registrations("ZY5002"), "");
    EXPECT_EQ(newLogRows(), "3 取消入院 -1 -1 5001|住院号：1001改为:-2\n3 取消入院 -1 -1 5012|住院号：1011改为:-3\n"
                            "3 取消入院 -1 -1 5002|住院号：1002改为:-4");
}

TEST_F(CancelAdmission, TwoClerksAtOnceCancelOnceAndTheBureauHearsOneCancellation) {
    fault("slow", "300");  // the first holds the stay while the bureau answers
    Ref<IPublicServer> other{library.create()};
    auto first = std::async(std::launch::async, [&] { return cancel(5001); });
    auto second = std::async(std::launch::async, [&] { return cancel(5001, 8, other.p); });
    std::vector<std::string> outcomes{first.get(), second.get()};
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"", kAlreadyCancelled}));
    EXPECT_EQ(requests(), "99|SB0001|01|8");
    EXPECT_EQ(registrations("ZY5001"), "SB0001 cancelled");
    EXPECT_EQ(db.scalar("SELECT string_agg(inid::text, ',') FROM patient WHERE patnm = '张伟'"), "-2");
    EXPECT_EQ(newLogRows(), "8 取消入院 -1 -1 5001|住院号：1001改为:-2");
}

TEST_F(CancelAdmission, ALogRowThatCannotBeWrittenStopsTheCancellationBeforeTheBureau) {
    failLog("取消入院");
    const std::string before = patientRows();
    EXPECT_EQ(cancel(5001), "写操作日志时出错");
    EXPECT_EQ(patientRows(), before);
    EXPECT_EQ(requests(), "");
    EXPECT_EQ(registrations("ZY5001"), "SB0001 active");
}

TEST_F(CancelAdmission, ABureauThatRefusesCrashesOrHangsLeavesTheStayAsItWas) {
    const std::string failed = "调用南海社保Dll过程出错:";
    struct Case {
        std::string fault, value, error;
    };
    const Case cases[] = {
        {"refuse99", "  社保中心不受理撤销 ", "社保中心不受理撤销"},
        {"crash", "", failed + "SiInterface.so crashed: signal 11 (Segmentation fault)"},
        {"hang", "", failed + "SiInterface.so did not answer within 1 second"},
    };
    const std::string before = patientRows();
    for (const Case& c : cases) {
        fault(c.fault, c.value);
        EXPECT_EQ(cancel(5001), c.error) << c.fault;
        faultOff(c.fault);
        EXPECT_EQ(patientRows(), before) << c.fault;
        EXPECT_EQ(registrations("ZY5001"), "SB0001 active") << c.fault;
    }
    EXPECT_EQ(cancel(5001), "");
    EXPECT_EQ(registrations("ZY5001"), "SB0001 cancelled");
    // Each abandoned attempt used up a number of the sequence.
    EXPECT_EQ(numbersOf(5001), "-5 -5");
    EXPECT_EQ(newLogRows(), "8 取消入院 -1 -1 5001|住院号：1001改为:-5");
}

// What the bureau accepted cannot be taken back: a commit that fails after
// the "99" leaves the stay admitted and says so in the bureau error log.
TEST_F(CancelAdmission, ACommitThatFailsAfterTheBureauAcceptedIsLogged) {
    failCommits();
    const std::string before = patientRows();
    EXPECT_EQ(cancel(5001), kFailed);
    EXPECT_EQ(patientRows(), before);
    EXPECT_EQ(registrations("ZY5001"), "SB0001 cancelled");
    EXPECT_NE(errorLog().find("-- 取消入院未能保存，ZY5001 的社保登记 SB0001 已撤销，需重新登记"), std::string::npos)
        << errorLog();
}

}  // namespace
}  // namespace oriel::test
