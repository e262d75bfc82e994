// ClinPatMan on a server object over a copy of the demo database; the change
// packets are made as a client makes them, by editing packets the server sent.
#include <gtest/gtest.h>

#include <functional>

#include "platform/automation/errorinfo.h"
#include "platform/automation/oledate.h"
#include "platform/packet/client_dataset.h"
#include "platform/packet/codec.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

using packet::ClientDataSet;
using packet::Packet;

constexpr const char* kSaveFailed = "保存资料出错！";

Variant asVariant(const Packet& p) { return Variant(packet::toBytes(p)); }

class ClinPatMan : public ::testing::Test {
protected:
    // A data packet of the statement, as a client gets it from the server.
    Packet dataOf(const std::string& sql) {
        Variant data, params, owner;
        LONG32 recs = -1;
        Bstr provider("dspCommanText"), text(sql);
        HRESULT hr = server->AS_GetRecords(provider.get(), -1, &recs, 1, text.get(), &params, &owner, data.out());
        if (hr != S_OK) throw std::runtime_error("AS_GetRecords failed: " + sql);
        return packet::fromBytes(data.toBytes());
    }
    // The change packet of editing one outpatient's record.
    template <typename Edit>
    Packet patientChange(const std::string& mzNo, Edit edit) {
        ClientDataSet cds;
        cds.load(dataOf("SELECT * FROM clinpatient WHERE mzno = '" + mzNo + "'"));
        cds.edit();
        edit(cds);
        cds.post();
        return cds.delta();
    }
    Packet renamed(const std::string& mzNo, const std::string& name) {
        return patientChange(mzNo, [&](ClientDataSet& c) { c.fieldByName("NAME").setValue(Value(name)); });
    }
    // New log rows of an outpatient; the database numbers and times them.
    Packet logRows(const std::string& mzNo, const std::vector<std::string>& texts) {
        ClientDataSet cds;
        cds.load(dataOf("SELECT * FROM clinpatlog WHERE 1 = 0"));
        for (const auto& text : texts) {
            cds.append();
            cds.fieldByName("MZNO").setValue(Value(mzNo));
            cds.fieldByName("STFID").setValue(Value(8));
            cds.fieldByName("DSPT").setValue(Value(text));
            cds.post();
        }
        return cds.delta();
    }
    // The extra record: one row per (number, photo).
    static Packet photos(const std::vector<std::pair<std::string, Bytes>>& rows, bool withPhoto = true) {
        Packet p;
        p.fields.push_back({"MZNO", packet::FieldType::String, 20});
        if (withPhoto) p.fields.push_back({"PHOTO", packet::FieldType::Binary});
        for (const auto& [mzNo, bytes] : rows) {
            packet::Row row;
            row.values.emplace_back(mzNo);
            if (withPhoto) row.values.emplace_back(bytes);
            p.rows.push_back(row);
        }
        return p;
    }

    // Calls ClinPatMan, expecting S_OK; returns pvError.
    std::string save(const std::string& mzNo, const Variant& patient, const Variant& extra, const Variant& log) {
        Bstr number(mzNo);
        BSTR error = Bstr("as passed").detach();
        HRESULT result = server->ClinPatMan(number.get(), patient, extra, log, &error);
        std::string text = Bstr::attach(error).toUtf8();
        EXPECT_EQ(result, S_OK) << text;
        return text;
    }

    std::string visits(const std::string& where = "true") const {
        return db.scalar("SELECT string_agg(id || '|' || mzno || '|' || coalesce(name, '-') || '|' || "
                         "coalesce(sexid::text, '-') || '|' || coalesce(plaid::text, '-') || '|' || "
                         "coalesce(age::text, '-'), ';' ORDER BY id) FROM clinpatvisit WHERE " + where);
    }
    std::string everything() const {
        return visits() + "#" +
               db.scalar("SELECT string_agg(mzno || name || sexid || plaid || coalesce(birdate::text, '-'), ';' "
                         "ORDER BY mzno) FROM clinpatient") +
               "#" + db.scalar("SELECT string_agg(mzno || encode(photo, 'hex'), ';') FROM clinpatientex") + "#" +
               db.scalar("SELECT count(*) FROM clinpatlog");
    }
    // A date the database computes, as the OLE date a client would send.
    OleDate dateOf(const std::string& expression) const {
        return ParseOleDate(db.scalar("SELECT to_char(" + expression + ", 'YYYY-MM-DD')"));
    }

    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};
};

TEST_F(ClinPatMan, NothingToSaveSucceedsEmpty) {
    std::string before = everything();
    EXPECT_EQ(save("MZ20260001", Variant::Null(), Variant::Null(), Variant::Null()), "");
    EXPECT_EQ(everything(), before);
}

TEST_F(ClinPatMan, ThePatientIsCopiedIntoEveryVisitWithTheAge) {
    struct Case {
        const char* mzNo;
        std::vector<int> visits;
        const char* birth;  // SQL date expression; nullptr for no birth date
        const char* age;    // SQL of the expected age
    };
    const Case cases[] = {
        // Born this calendar year: months / 12, two places.
        {"MZ20260001", {1, 2}, "date_trunc('year', localtimestamp)",
         "round((extract(month from localtimestamp) - 1) / 12.0, 2)"},
        // Born last calendar year: one year, months ignored.
        {"MZ20260002", {3}, "date_trunc('year', localtimestamp) - interval '1 day'", "1"},
        // No birth date: the year 1899 counts.
        {"MZ20260102", {7}, nullptr, "extract(year from localtimestamp) - 1899"},
    };
    for (const auto& c : cases) {
        const std::string mzNo = c.mzNo;
        std::string others = visits("mzno <> '" + mzNo + "'");
        auto change = patientChange(mzNo, [&](ClientDataSet& p) {
            p.fieldByName("NAME").setValue(Value("新" + mzNo.substr(8)));
            p.fieldByName("SEXID").setValue(Value(9));
            p.fieldByName("PLAID").setValue(Value(4420));
            p.fieldByName("BIRDATE").setValue(c.birth ? Value(dateOf(c.birth)) : Value());
        });
        ASSERT_EQ(save(mzNo, asVariant(change), Variant::Null(), Variant::Null()), "") << mzNo;

        std::string age = db.scalar("SELECT (" + std::string(c.age) + ")::numeric(6,2)");
        std::string expected;
        for (int id : c.visits)
            expected += (expected.empty() ? "" : ";") + std::to_string(id) + "|" + mzNo + "|新" + mzNo.substr(8) +
                        "|9|4420|" + age;
        EXPECT_EQ(visits("mzno = '" + mzNo + "'"), expected);
        EXPECT_EQ(visits("mzno <> '" + mzNo + "'"), others) << "other outpatients' visits stay";
    }
}

TEST_F(ClinPatMan, ANewPatientIsInsertedAndItsVisitFilledIn) {
    db.exec("INSERT INTO clinpatvisit (id, mzno, visittm, depid) VALUES (90, 'MZ20269999', localtimestamp, 101)");
    ClientDataSet cds;
    cds.load(dataOf("SELECT * FROM clinpatient WHERE 1 = 0"));
    cds.append();
    cds.fieldByName("MZNO").setValue(Value("MZ20269999"));
    cds.fieldByName("NAME").setValue(Value("何新"));
    cds.fieldByName("SEXID").setValue(Value(1));
    cds.fieldByName("PLAID").setValue(Value(4406));
    cds.fieldByName("BIRDATE").setValue(Value(dateOf("localtimestamp - interval '30 years'")));
    cds.post();
    ASSERT_EQ(save("MZ20269999", asVariant(cds.delta()), Variant::Null(), Variant::Null()), "");
    EXPECT_EQ(db.scalar("SELECT name || sexid || plaid FROM clinpatient WHERE mzno = 'MZ20269999'"), "何新14406");
    EXPECT_EQ(visits("id = 90"), "90|MZ20269999|何新|1|4406|30.00");
}

TEST_F(ClinPatMan, ThePhotoIsInsertedThenReplaced) {
    auto photo = [&](const char* mzNo) {
        return db.scalar(std::string("SELECT encode(photo, 'hex') FROM clinpatientex WHERE mzno = '") + mzNo + "'");
    };
    std::string demoPhoto = photo("MZ20260001");
    // Only the first record counts.
    ASSERT_EQ(save("MZ20260002", Variant::Null(),
                   asVariant(photos({{"MZ20260002", Bytes{0x89, 0x50, 0x00, 0xff}}, {"MZ20260003", Bytes{1}}})),
                   Variant::Null()),
              "");
    EXPECT_EQ(photo("MZ20260002"), "895000ff");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM clinpatientex WHERE mzno = 'MZ20260003'"), "0");

    ASSERT_EQ(save("MZ20260002", Variant::Null(), asVariant(photos({{"MZ20260002", Bytes{7, 8}}})), Variant::Null()),
              "");
    EXPECT_EQ(photo("MZ20260002"), "0708");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM clinpatientex WHERE mzno = 'MZ20260002'"), "1");
    EXPECT_EQ(photo("MZ20260001"), demoPhoto);
}

TEST_F(ClinPatMan, LogRowsAreAddedNumberedAndTimed) {
    std::string before = db.scalar("SELECT count(*) FROM clinpatlog WHERE mzno = 'MZ20260003'");
    ASSERT_EQ(save("MZ20260003", Variant::Null(), Variant::Null(), asVariant(logRows("MZ20260003", {"修改地址", "补录照片"}))),
              "");
    EXPECT_EQ(before, "0");
    EXPECT_EQ(db.scalar("SELECT string_agg(dspt || stfid || (id IS NOT NULL) || (logtm IS NOT NULL), ';' ORDER BY id) "
                        "FROM clinpatlog WHERE mzno = 'MZ20260003'"),
              "修改地址8truetrue;补录照片8truetrue");
}

TEST_F(ClinPatMan, AnyFailureRollsEverythingBackAndSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(Variant& patient, Variant& extra, Variant& log)> prepare;
        std::string message;  // after the fixed text
    };
    const Case cases[] = {
        {"a log row the database rejects",
         [&](Variant&, Variant&, Variant& log) { log = asVariant(logRows("MZ20260002", {"好", std::string(201, 'x')})); },
         "value too long for type character varying(200)"},
        {"an extra record without a photo",
         [&](Variant&, Variant& extra, Variant&) { extra = asVariant(photos({{"MZ20260002", {}}}, false)); },
         "cdsTmp: Field 'photo' not found"},
        {"a record changed by another user meanwhile",
         [&](Variant& patient, Variant&, Variant&) {
             ClientDataSet cds;
             cds.load(dataOf("SELECT * FROM clinpatient WHERE mzno = 'MZ20260002'"));
             db.exec("UPDATE clinpatient SET phone = '13900000000' WHERE mzno = 'MZ20260002'");
             cds.edit();
             cds.fieldByName("NAME").setValue(Value("李娜娜"));
             cds.post();
             patient = asVariant(cds.delta());
         },
         "Record not found or changed by another user"},
        {"a patient argument that is no packet", [&](Variant& patient, Variant&, Variant&) { patient = Variant("x"); },
         "a data packet travels as a byte array, not as OleStr"},
    };
    for (const auto& c : cases) {
        // The other parts are sound and come first: they must be undone.
        Variant patient = asVariant(renamed("MZ20260002", "李娜娜"));
        Variant extra = asVariant(photos({{"MZ20260002", Bytes{1, 2}}}));
        Variant log = asVariant(logRows("MZ20260002", {"改名"}));
        c.prepare(patient, extra, log);
        std::string before = everything();
        std::string error = save("MZ20260002", patient, extra, log);
        EXPECT_EQ(error, kSaveFailed + c.message) << c.what;
        EXPECT_EQ(everything(), before) << c.what;
        ASSERT_EQ(OpenTransactions(db), "0") << c.what << ": later cases would wait for its locks";
    }
}

TEST_F(ClinPatMan, ANumberWithoutARecordLeavesItsVisitsAlone) {
    // Without the refusal the visit below would get an empty name, sex and place and age 0.
    db.exec("INSERT INTO clinpatvisit (id, mzno, name, sexid, plaid, age) VALUES (91, 'MZ20269998', '旧名', 1, 4406, 30)");
    std::string before = everything();
    EXPECT_EQ(save("MZ20269998", asVariant(renamed("MZ20260002", "李娜娜")), Variant::Null(), Variant::Null()),
              std::string(kSaveFailed) + "门诊号MZ20269998没有门诊病人资料");
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(visits("id = 91"), "91|MZ20269998|旧名|1|4406|30.00");
}

}  // namespace
}  // namespace oriel::test
