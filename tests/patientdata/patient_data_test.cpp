// AdPatModOther: a ward client's edit of a patient's personal data and of a
// stay's admission data, and what the bureau hears of it, checked against
// the database and the bureau's own state.
#include "patient_calls.h"

#include "platform/automation/oledate.h"

namespace oriel::test {
namespace {

constexpr const char* kFailed = "修改病人资料时出错";

Value text(const char* s) { return Value(std::string(s)); }

using PatientData = PatientTest;

TEST_F(PatientData, OnlyWhatTheClientChangedIsWrittenAndClearedFieldsBecomeNull) {
    // Fields null on both records of the packets: nobody edits them.
    db.exec("UPDATE patient SET relid = NULL, natid = NULL WHERE inid = 1002;"
            "UPDATE patnow SET indate = NULL, docid = NULL WHERE patid = 5002");
    const Variant person = personal(1002, [](auto& row) {
        Set(row, "ADDR", text("佛山市南海区大沥镇广佛路21号"));
        Set(row, "RELNM", text("O'Brien'; --"));
        row.fieldByName("CORPNM").clear();
        Set(row, "PYCODE", text("LN'"));
        Set(row, "SEXID", Value(1));
        Set(row, "BIRDATE", Value(OleDateFromParts(1992, 3, 16, 8, 30)));
        row.fieldByName("IDNO").clear();
    });
    const Variant admission = stay(5002, [](auto& row) { Set(row, "INCON", Value(3)); });
    EXPECT_EQ(modOther(person, admission), "");

    auto row = [&](const std::string& columns, const std::string& from) {
        return db.scalar("SELECT concat_ws('|', " + columns + ") FROM " + from);
    };
    EXPECT_EQ(row("addr, relnm, coalesce(corpnm, '-'), corpaddr, pycode, sexid, birdate, coalesce(idno, '-'), "
                  "coalesce(relid::text, '-'), coalesce(natid::text, '-'), coalesce(cuscode, '-'), mrgid",
                  "patient WHERE inid = 1002"),
              "佛山市南海区大沥镇广佛路21号|O'Brien'; --|-|佛山市南海区大沥镇|LN'|1|1992-03-16 08:30:00|-|-|-|-|1");
    EXPECT_EQ(row("pycode, sexid, birdate, coalesce(idno, '-'), coalesce(cuscode, '-'), incon, "
                  "coalesce(indate::text, '-'), coalesce(docid::text, '-'), indiagn, isuseslfpay",
                  "patnow WHERE patid = 5002"),
              "LN'|1|1992-03-16 08:30:00|-|-|3|-|-|急性阑尾炎|0");
    EXPECT_EQ(newLogRows(), "8 CHGPATOTH 0 0 5002|住院号:1002 改其它");
    EXPECT_EQ(requests(), "");  // class 1
}

// A change packet written by hand, as a client that is not ours may send it:
// every field a string.
Variant handWritten(const std::string& oldRow, const std::string& newRow) {
    std::string fields;
    for (const char* name : {"INID", "SEXID", "BIRDATE", "ADDR"})
        fields += std::string("<FIELD attrname=\"") + name + "\" fieldtype=\"string\" WIDTH=\"80\" PROVFLAGS=\"3\"/>";
    return packet::XmlVariant(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" +
        fields + "</FIELDS><PARAMS DATASET_DELTA=\"1\"/></METADATA><ROWDATA><ROW RowState=\"1\" " + oldRow +
        "/><ROW RowState=\"8\" " + newRow + "/></ROWDATA></DATAPACKET>");
}

TEST_F(PatientData, NothingAClientSendsIsReadAsSql) {
    struct Case {
        const char* what;
        Variant packet;
    };
    const Case cases[] = {
        {"a key with SQL after it", handWritten("INID=\"1001 OR 1=1\" SEXID=\"1\"", "SEXID=\"2\"")},
        {"a key with SQL after it, stay fields", handWritten("INID=\"1001 OR 1=1\" ADDR=\"a\"", "ADDR=\"b\"")},
        {"a number with SQL after it", handWritten("INID=\"1001\" SEXID=\"1\"", "SEXID=\"2 OR 1=1\"")},
        {"a date with SQL after it",
         handWritten("INID=\"1001\" BIRDATE=\"1968-05-12\"", "BIRDATE=\"1968-05-12'), SEXID = (9\"")},
        {"no key", handWritten("SEXID=\"1\"", "SEXID=\"2\"")},
    };
    const std::string before = patientRows();
    for (const Case& c : cases) {
        EXPECT_EQ(modOther(c.packet, Variant::Null()), kFailed) << c.what;
        EXPECT_EQ(patientRows(), before) << c.what;
    }
    // The same packet with plain values is saved, and reaches no other patient.
    const std::string others = db.scalar("SELECT md5(string_agg(p::text, '' ORDER BY inid)) FROM patient p WHERE inid <> 1001");
    EXPECT_EQ(modOther(handWritten("INID=\"1001\" SEXID=\"1\" BIRDATE=\"1968-05-12\"",
                                   "SEXID=\"2\" BIRDATE=\"1968-05-13 07:00:00\""),
                       Variant::Null()),
              "");
    EXPECT_EQ(db.scalar("SELECT string_agg(sexid || ' ' || birdate, ',') FROM (SELECT sexid, birdate FROM patient "
                        "WHERE inid = 1001 UNION ALL SELECT sexid, birdate FROM patnow WHERE inid = 1001) x"),
              "2 1968-05-13 07:00:00,2 1968-05-13 07:00:00");
    EXPECT_EQ(db.scalar("SELECT md5(string_agg(p::text, '' ORDER BY inid)) FROM patient p WHERE inid <> 1001"), others);
}

TEST_F(PatientData, APacketThatIsNotOneEditedRecordIsRefused) {
    packet::ClientDataSet two;
    two.load(read("SELECT * FROM PATIENT WHERE INID IN (1001, 1002) ORDER BY INID"));
    for (two.first(); !two.eof(); two.next()) {
        two.edit();
        Set(two, "ADDR", text("改"));
        two.post();
    }
    packet::ClientDataSet inserted;
    inserted.load(read("SELECT * FROM PATNOW WHERE PATID = 5002"));
    inserted.append();
    Set(inserted, "PATID", Value(5999));
    Set(inserted, "INID", Value(1002));
    inserted.post();
    packet::ClientDataSet deleted;
    deleted.load(read("SELECT * FROM PATNOW WHERE PATID = 5002"));
    deleted.deleteRecord();
    packet::ClientDataSet untouched;
    untouched.load(read("SELECT * FROM PATNOW WHERE PATID = 5002"));

    struct Case {
        const char* what;
        Variant packet;
    };
    const Case cases[] = {
        {"a data packet", packet::ToVariant(read("SELECT * FROM PATIENT WHERE INID = 1002"))},
        {"two edited records", packet::ToVariant(two.delta())},
        {"an inserted record", packet::ToVariant(inserted.delta())},
        {"a deleted record", packet::ToVariant(deleted.delta())},
        {"no change", packet::ToVariant(untouched.delta())},
        {"no packet at all", Variant("1002")},
    };
    const std::string before = patientRows();
    for (const Case& c : cases) {
        EXPECT_EQ(modOther(c.packet, Variant::Null()), kFailed) << c.what;
        EXPECT_EQ(modOther(Variant::Null(), c.packet), kFailed) << c.what;
    }
    EXPECT_EQ(patientRows(), before);
    EXPECT_EQ(newLogRows(), "");
}

// What the bureau hears, case by case, on a fresh database and bureau each.
struct BureauCase {
    const char* name;
    std::function<void(PatientTest&)> setup;          // may be empty
    std::function<Variant(PatientTest&)> personal;    // empty: Null
    std::function<Variant(PatientTest&)> stay;        // empty: Null
    std::string error;
    std::string requests;  // one a line
    std::string visit;     // whose registrations follow
    std::string registrations;
    std::string log;       // the action-log row after success
};

void PrintTo(const BureauCase& c, std::ostream* os) { *os << c.name; }

class PatientDataBureau : public PatientTest, public ::testing::WithParamInterface<BureauCase> {};

TEST_P(PatientDataBureau, TellsTheBureauExactlyWhatChanged) {
    const BureauCase& c = GetParam();
    if (c.setup) c.setup(*this);
    const Variant person = c.personal ? c.personal(*this) : Variant::Null();
    const Variant admission = c.stay ? c.stay(*this) : Variant::Null();
    mark();
    const std::string before = patientRows();

    EXPECT_EQ(modOther(person, admission), c.error);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(registrationsOf(c.visit), c.registrations);
    // The serial the stay keeps is the bureau's active registration.
    const std::string patId = c.visit.substr(2);
    EXPECT_EQ(db.scalar("SELECT coalesce(sibsnsid, '') FROM patnow WHERE patid = " + patId),
              bureau("SELECT serial FROM registrations WHERE state = 'active' AND visit = '" + c.visit + "'"));
    if (c.error.empty()) {
        EXPECT_EQ(newLogRows(), c.log);
    } else {
        EXPECT_EQ(patientRows(), before);
    }
}

const std::string kReg5001 = "2026-03-06 社区获得性肺炎";

Variant NewSiNumber(PatientTest& t, int inid, const char* siCode) {
    return t.personal(inid, [&](auto& row) { Set(row, "SICODE", text(siCode)); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatientDataBureau,
    ::testing::Values(
        BureauCase{"StayEditOfClass12", {}, {},
                   [](PatientTest& t) { return t.stay(5001, [](auto& r) { Set(r, "INCON", Value(2)); }); }, "", "",
                   "ZY5001", "SB0001 active " + kReg5001, "8 CHGPATOTH 0 0 5001|住院号:1001 改其它"},
        BureauCase{"PersonalEditOfClass12", {},
                   [](PatientTest& t) { return t.personal(1001, [](auto& r) { Set(r, "ADDR", text("新地址")); }); },
                   {}, "", "", "ZY5001", "SB0001 active " + kReg5001, "8 CHGPATOTH 0 0 5001|住院号:1001 改其它"},
        BureauCase{"AdmissionDateOnly", {}, {},
                   [](PatientTest& t) {
                       return t.stay(5001, [](auto& r) {
                           Set(r, "INDATE", Value(OleDateFromParts(2026, 3, 5, 9, 20)));
                       });
                   },
                   "", "05|ZY5001|||2026-03-05|社区获得性肺炎||||0010000", "ZY5001",
                   "SB0001 active 2026-03-05 社区获得性肺炎", "8 CHGPATOTH 0 0 5001|住院号:1001 改其它"},
        BureauCase{"DiagnosisOfClass13", {}, {},
                   [](PatientTest& t) {
                       return t.stay(5012, [](auto& r) { Set(r, "INDIAGN", text("急性胃肠炎伴脱水")); });
                   },
                   "", "05|ZY5012|||2026-03-06|急性胃肠炎伴脱水||||0001000", "ZY5012",
                   "SB0012 active 2026-03-06 急性胃肠炎伴脱水", "8 CHGPATOTH 0 0 5012|住院号:1011 改其它"},
        BureauCase{"NewSiNumber", {}, [](PatientTest& t) { return NewSiNumber(t, 1001, "NH2026000201"); }, {}, "",
                   "99|SB0001|01|8\n01|ZY5001|NH2026000201||2026-03-06|社区获得性肺炎|21|1|8|0|0|0|0|0", "ZY5001",
                   "SB0001 cancelled " + kReg5001 + "\nSB001001 active " + kReg5001,
                   "8 CHGPATOTH 0 0 5001|住院号:1001 改其它"},
        BureauCase{"NewSiNumberAndDiagnosisRegisterOnce", {},
                   [](PatientTest& t) { return NewSiNumber(t, 1001, "NH2026000201"); },
                   [](PatientTest& t) {
                       return t.stay(5001, [](auto& r) { Set(r, "INDIAGN", text("重症肺炎")); });
                   },
                   "", "99|SB0001|01|8\n01|ZY5001|NH2026000201||2026-03-06|重症肺炎|21|1|8|0|0|0|0|0", "ZY5001",
                   "SB0001 cancelled " + kReg5001 + "\nSB001001 active 2026-03-06 重症肺炎",
                   "8 CHGPATOTH 0 0 5001|住院号:1001 改其它"},
        BureauCase{"NewSiNumberOfClass13", {}, [](PatientTest& t) { return NewSiNumber(t, 1011, "NH2026000211"); },
                   {}, "当前监控级别不是南海社保，不能发送信息。", "", "ZY5012",
                   "SB0012 active 2026-03-06 急性胃肠炎", ""},
        BureauCase{"SiNumberCleared", {},
                   [](PatientTest& t) { return t.personal(1001, [](auto& r) { r.fieldByName("SICODE").clear(); }); },
                   {}, "社保号不能为空或0！", "", "ZY5001", "SB0001 active " + kReg5001, ""},
        BureauCase{"SiNumberZero", {}, [](PatientTest& t) { return NewSiNumber(t, 1001, "0"); }, {},
                   "社保号不能为空或0！", "", "ZY5001", "SB0001 active " + kReg5001, ""},
        BureauCase{"DiagnosisTheBureauCannotRead", {}, {},
                   [](PatientTest& t) { return t.stay(5012, [](auto& r) { Set(r, "INDIAGN", text("胃炎|肠炎")); }); },
                   "社保请求字段含有不能发送的字符：胃炎|肠炎", "", "ZY5012", "SB0012 active 2026-03-06 急性胃肠炎",
                   ""},
        BureauCase{"Class1WhateverChanged", {}, [](PatientTest& t) { return NewSiNumber(t, 1002, "NH2026000202"); },
                   [](PatientTest& t) {
                       return t.stay(5002, [](auto& r) {
                           Set(r, "INDATE", Value(OleDateFromParts(2026, 3, 5)));
                           Set(r, "INDIAGN", text("阑尾周围脓肿"));
                       });
                   },
                   "", "", "ZY5002", "", "8 CHGPATOTH 0 0 5002|住院号:1002 改其它"},
        BureauCase{"TheOlderOfTwoCurrentStays",
                   [](PatientTest& t) {
                       t.exec("UPDATE patient SET balclsid = 12, sicode = 'NH2026000110' WHERE inid = 1010;"
                              "UPDATE patnow SET balclsid = 12, sicode = 'NH2026000110' WHERE inid = 1010");
                       t.registerStay(5010);
                       t.registerStay(5011);
                   },
                   {},
                   [](PatientTest& t) {
                       return t.stay(5010, [](auto& r) { Set(r, "INDIAGN", text("妊娠期糖尿病A2级")); });
                   },
                   "", "05|ZY5010|||2026-02-26|妊娠期糖尿病A2级||||0001000", "ZY5010",
                   "SB001001 active 2026-02-26 妊娠期糖尿病A2级", "8 CHGPATOTH 0 0 5011|住院号:1010 改其它"},
        BureauCase{"OnlyAnArchivedStay",
                   [](PatientTest& t) {
                       t.exec("UPDATE patient SET balclsid = 12, sicode = 'NH2025000108' WHERE inid = 1008");
                   },
                   [](PatientTest& t) { return NewSiNumber(t, 1008, "NH2026000208"); }, {}, "", "", "ZY4008", "",
                   "8 CHGPATOTH 0 0 4008|住院号:1008 改其它"},
        BureauCase{"TwoPatientsPackets", {}, [](PatientTest& t) { return NewSiNumber(t, 1001, "NH2026000201"); },
                   [](PatientTest& t) { return t.stay(5002, [](auto& r) { Set(r, "INCON", Value(1)); }); }, kFailed,
                   "", "ZY5001", "SB0001 active " + kReg5001, ""},
        BureauCase{"NoPacket", {}, {}, {}, "", "", "ZY5001", "SB0001 active " + kReg5001,
                   "8 CHGPATOTH 0 0 0|住院号: 改其它"}),
    [](const ::testing::TestParamInfo<BureauCase>& info) { return std::string(info.param.name); });

TEST_F(PatientData, ALogRowThatCannotBeWrittenStopsTheChangeBeforeTheBureauHearsOfIt) {
    failLog("CHGPATOTH");
    const Variant person = NewSiNumber(*this, 1001, "NH2026000201");
    const std::string before = patientRows();
    EXPECT_EQ(modOther(person, Variant::Null()), "写操作日志时出错");
    EXPECT_EQ(patientRows(), before);
    EXPECT_EQ(requests(), "");
    EXPECT_EQ(registrations("ZY5001"), "SB0001 active");
}

TEST_F(PatientData, ARegistrationNotKeptIsCancelledAgain) {
    failCommits();
    const Variant person = NewSiNumber(*this, 1001, "NH2026000201");
    const std::string before = patientRows();
    EXPECT_EQ(modOther(person, Variant::Null()), kFailed);
    EXPECT_EQ(patientRows(), before);
    EXPECT_EQ(requests(),
              "99|SB0001|01|8\n01|ZY5001|NH2026000201||2026-03-06|社区获得性肺炎|21|1|8|0|0|0|0|0\n99|SB001001|01|8");
    EXPECT_EQ(registrations("ZY5001"), "SB0001 cancelled\nSB001001 cancelled");
    // The registration it replaced is gone at the bureau: the log says so.
    EXPECT_NE(errorLog().find("-- 修改病人资料未能保存，ZY5001 的原社保登记 SB0001 已撤销，需重新登记"), std::string::npos)
        << errorLog();
}

TEST_F(PatientData, ABureauThatRefusesCrashesOrHangsLeavesTheDatabaseUnchanged) {
    const Variant newDate =
        stay(5001, [](auto& r) { Set(r, "INDATE", Value(OleDateFromParts(2026, 3, 5, 9, 20))); });
    const Variant newSiNumber = NewSiNumber(*this, 1001, "NH2026000201");
    const std::string failed = "调用南海社保Dll过程出错:";
    struct Case {
        std::string fault, value, error;
    };
    const Case cases[] = {
        {"refuse", "社保中心暂停服务", "社保中心暂停服务"},
        {"crash", "", failed + "SiInterface.so crashed: signal 11 (Segmentation fault)"},
        {"hang", "", failed + "SiInterface.so did not answer within 1 second"},
    };
    const std::string before = patientRows();
    for (const Case& c : cases) {
        fault(c.fault, c.value);
        EXPECT_EQ(modOther(Variant::Null(), newDate), c.error) << c.fault;
        EXPECT_EQ(modOther(newSiNumber, Variant::Null()), c.error) << c.fault;
        faultOff(c.fault);
        EXPECT_EQ(patientRows(), before) << c.fault;
        EXPECT_EQ(registrationsOf("ZY5001"), "SB0001 active " + kReg5001) << c.fault;
    }
    // The bureau back, the same change goes through.
    EXPECT_EQ(modOther(Variant::Null(), newDate), "");
    EXPECT_EQ(registrationsOf("ZY5001"), "SB0001 active 2026-03-05 社区获得性肺炎");
}

}  // namespace
}  // namespace oriel::test
