// AdPatModBalCls: settlement class, insured amount, SI disease and SI number
// of a stay, with the bureau told what concerns it.
#include "si_fixture.h"

namespace oriel::test {
namespace {

// Fixture for AdPatModBalCls. Each test reads back patnow, the actionlog table and the bureau's
// journal.
class ClassChange : public SiTest {
protected:
    // Each is* flag decides whether its matching value is applied. A default Change has every flag
    // at 0 and so asks for no change.
    struct Change {
        LONG32 isClass = 0, cls = 0, isAmount = 0;
        double amount = 0;
        LONG32 isDisease = 0, disease = 0, isSiCode = 0;
        std::string siCode;
    };
    // error is preloaded with "passed in". The tests that expect "" therefore show that a call
    // which succeeds clears it.
    std::string change(LONG32 patId, const Change& c) {
        Bstr code(c.siCode);
        BSTR error = Bstr("passed in").detach();
        EXPECT_EQ(server->AdPatModBalCls(patId, c.isClass, c.cls, c.isAmount, c.amount, c.isDisease, c.disease, 57,
                                         &error, c.isSiCode, code.get()),
                  S_OK);
        EXPECT_EQ(OpenTransactions(db), "0");
        return Bstr::attach(error).toUtf8();
    }
    std::string stay(int patId) {
        // Prints the stay as "class amount disease SI-number serial", with "-" for a null column.
        // For example, "13 0.00 3 NH2026000107 SB…".
        return db.scalar("SELECT balclsid || ' ' || clsamt || ' ' || coalesce(sidisid::text, '-') || ' ' || "
                         "coalesce(sicode, '-') || ' ' || coalesce(sibsnsid, '-') FROM patnow WHERE patid=" +
                         std::to_string(patId));
    }
    std::string lastLog() { return db.scalar("SELECT actcode || '|' || dspt FROM actionlog ORDER BY id DESC LIMIT 1"); }
    std::string lastRequest() {
        // The bureau journals requests in GBK, so they are converted to UTF-8 before comparison.
        return text::GbkToUtf8(bureau("SELECT request FROM journal ORDER BY id DESC LIMIT 1"));
    }
};

TEST_F(ClassChange, NothingToChangeWritesOnlyTheLogRow) {
    // An empty Change returns no error, writes only the bare log row and sends nothing to the
    // bureau.
    EXPECT_EQ(change(5002, {}), "");
    EXPECT_EQ(lastLog(), "CHGPATBALC|住院号:1002");
    EXPECT_EQ(journalCount(), 0);
}

TEST_F(ClassChange, EnteringTheBureausCareRegistersWithTheNumberTheStayWillCarry) {
    // 5007 holds the SI number "0"; the new one given in the same call is sent.
    db.exec("UPDATE patnow SET balclsid = 1 WHERE patid = 5007; UPDATE patient SET balclsid = 1 WHERE inid = 1007");
    // The first call is refused because the stored SI number "0" counts as missing. The second
    // supplies the number in the same call, and the registration request carries it.
    EXPECT_EQ(change(5007, {.isClass = 1, .cls = 13, .isDisease = 1, .disease = 3}), "出错,请先输入医保号！");
    EXPECT_EQ(change(5007, {.isClass = 1, .cls = 13, .isDisease = 1, .disease = 3, .isSiCode = 1,
                            .siCode = "NH2026000107"}),
              "");
    // The serial the bureau returned is stored in patnow.sibsnsid and matches the one active
    // registration.
    const std::string serial = db.scalar("SELECT sibsnsid FROM patnow WHERE patid=5007");
    EXPECT_EQ(registrations("ZY5007"), serial + " active");
    EXPECT_EQ(lastRequest(), "01|ZY5007|NH2026000107||2026-03-06|慢性阻塞性肺病急性加重|21|4|8|0|0|0|0|0");
    EXPECT_EQ(stay(5007), "13 0.00 3 NH2026000107 " + serial);
    // The patient master record takes both the new class and the new SI number.
    EXPECT_EQ(db.scalar("SELECT balclsid || ' ' || sicode FROM patient WHERE inid=1007"), "13 NH2026000107");
    // One log row records both the class change and the disease change, each as old value and new
    // value.
    EXPECT_EQ(lastLog(), "CHGPATBALC|住院号:1007 修改监控级别：自费 改为 南海社保特病;修改当前社保病种：空改为：慢性肾衰透析;");
}

TEST_F(ClassChange, LeavingTheBureausCareCancelsTheRegistration) {
    // Moving from class 12 to class 1 sends a "99" request with the serial. The stay keeps SB0001
    // in sibsnsid, but the bureau marks it cancelled.
    EXPECT_EQ(change(5001, {.isClass = 1, .cls = 1}), "");
    EXPECT_EQ(registrations("ZY5001"), "SB0001 cancelled");
    EXPECT_EQ(lastRequest(), "99|SB0001|01|57");
    EXPECT_EQ(stay(5001), "1 0.00 1 NH2026000101 SB0001");

    // A stay of class 12 never registered has nothing to cancel.
    db.exec("UPDATE patnow SET sibsnsid = NULL WHERE patid = 5004");
    const int asked = journalCount();
    EXPECT_EQ(change(5004, {.isClass = 1, .cls = 2}), "");
    EXPECT_EQ(journalCount(), asked);
}

TEST_F(ClassChange, ADiseaseKindChangeReachesTheBureauAlsoWhenTheClassMovesWithin12And13) {
    struct Case {
        const char* what;
        LONG32 patId;
        Change change;
        // A null request means the bureau must not be asked at all.
        const char* request;  // nullptr: the bureau is not asked
    };
    // A "05" request carries the new kind and the mask 0100000. 5004 keeps its kind, so no request
    // is sent. 5002 is outside the bureau's care, so its disease change is kept locally only.
    const Case cases[] = {
        {"disease only", 5012, {.isDisease = 1, .disease = 3}, "05|ZY5012||4||||||0100000"},
        {"12 to 13 with a disease", 5001, {.isClass = 1, .cls = 13, .isDisease = 1, .disease = 2},
         "05|ZY5001||3||||||0100000"},
        {"same kind", 5004, {.isDisease = 1, .disease = 1}, nullptr},
        {"outside the bureau's care", 5002, {.isDisease = 1, .disease = 2}, nullptr},
    };
    for (const auto& c : cases) {
        const int asked = journalCount();
        EXPECT_EQ(change(c.patId, c.change), "") << c.what;
        if (c.request) {
            EXPECT_EQ(lastRequest(), c.request) << c.what;
            EXPECT_EQ(journalCount(), asked + 1) << c.what;
        } else {
            EXPECT_EQ(journalCount(), asked) << c.what;
        }
    }
    // The bureau's changes table holds exactly the two "05" requests, in the order they were sent.
    EXPECT_EQ(bureau("SELECT visit || ' ' || mask FROM changes ORDER BY id"), "ZY5012 0100000\nZY5001 0100000");
    // A move from 12 to 13 keeps the registration active and does not cancel it.
    EXPECT_EQ(registrations("ZY5001"), "SB0001 active");
}

TEST_F(ClassChange, ChecksRefuseBeforeAnythingIsWritten) {
    struct Case {
        LONG32 patId;
        Change change;
        const char* error;
    };
    // The checks run in a fixed order. On the archived stay 4004, the amount is refused before the
    // disease. A class change there gets a different not-found text from the missing stay 9999.
    const Case cases[] = {
        {9999, {.isClass = 1, .cls = 12}, "找不到该病人住院信息!"},
        {4004, {.isAmount = 1, .amount = 10, .isDisease = 1, .disease = 1}, "病人当次住院信息已归档，不能修改承保额！!"},
        {4004, {.isDisease = 1, .disease = 1}, "病人当次住院信息已归档，不能修改社保病种！!"},
        {4004, {.isClass = 1, .cls = 2}, "找不到住院信息!"},
        {5002, {.isDisease = 1, .disease = 99}, "找不到社保病种信息：id=99"},
        {5002, {.isClass = 1, .cls = 12}, "出错,请先输入医保号！"},
    };
    const std::string before = stay(5002);
    for (const auto& c : cases) EXPECT_EQ(change(c.patId, c.change), c.error) << c.patId;
    EXPECT_EQ(stay(5002), before);
    EXPECT_EQ(journalCount(), 0);
    // A refused call writes no log row, so every check runs before the log is written.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM actionlog WHERE actcode='CHGPATBALC'"), "0");
}

TEST_F(ClassChange, AmountsAndTheMasterRecordRule) {
    EXPECT_EQ(change(5003, {.isAmount = 1, .amount = 1234.5}), "");
    // The old amount is printed as 30000 and the new one as 1234.5, with no separator after the
    // stay number.
    EXPECT_EQ(lastLog(), "CHGPATBALC|住院号:1003修改承保额：30000 改为：1234.5;");
    // The master record follows the stay only when the stay is its newest.
    db.exec("UPDATE patient SET inhtms = 3 WHERE inid = 1004");
    // patnow moves to 13 while patient keeps 12, because inhtms now points past this stay.
    EXPECT_EQ(change(5004, {.isClass = 1, .cls = 13}), "");
    EXPECT_EQ(db.scalar("SELECT balclsid FROM patient WHERE inid=1004"), "12");
    EXPECT_EQ(stay(5004).substr(0, 3), "13 ");
}

TEST_F(ClassChange, TheBureausRefusalLeavesTheDatabaseAsItWas) {
    db.exec("UPDATE patnow SET sicode = 'NH2026000102' WHERE patid = 5002");
    const std::string before = stay(5002);
    fault("refuse", "  医保中心暂停服务  ");
    // The refusal comes back verbatim, blanks included, and the amount change in the same call is
    // dropped as well.
    EXPECT_EQ(change(5002, {.isClass = 1, .cls = 12, .isAmount = 1, .amount = 5}), "  医保中心暂停服务  ");
    EXPECT_EQ(stay(5002), before);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM actionlog WHERE actcode='CHGPATBALC'"), "0");
}

TEST_F(ClassChange, ARegistrationNotKeptIsCancelledAtTheBureau) {
    db.exec("UPDATE patnow SET sicode = 'NH2026000102' WHERE patid = 5002");
    const std::string before = stay(5002);
    // The commit itself fails: a check deferred to the end of the transaction.
    db.exec("CREATE FUNCTION refuse_class_12() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.balclsid = 12 THEN RAISE EXCEPTION 'class 12 refused at commit'; END IF; RETURN NEW; END $$;"
            "CREATE CONSTRAINT TRIGGER at_commit AFTER UPDATE ON patnow DEFERRABLE INITIALLY DEFERRED "
            "FOR EACH ROW EXECUTE FUNCTION refuse_class_12()");
    EXPECT_EQ(change(5002, {.isClass = 1, .cls = 12}), "修改病人费用监控时出错");
    EXPECT_EQ(stay(5002), before);
    const std::string regs = registrations("ZY5002");
    // The newest registration for the visit ends cancelled, and none stays active.
    EXPECT_EQ(regs.size() > 0 && regs.ends_with(" cancelled"), true) << regs;
    EXPECT_EQ(bureau("SELECT count(*) FROM registrations WHERE visit='ZY5002' AND state='active'"), "0");

    // The bureau refusing that cancellation: its text is the answer.
    fault("refuse99", "不能撤销");
    EXPECT_EQ(change(5002, {.isClass = 1, .cls = 12}), "不能撤销");
    EXPECT_NE(errorLog().find("-- 撤销社保登记失败，交易流水号："), std::string::npos);
}

}  // namespace
}  // namespace oriel::test
