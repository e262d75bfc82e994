// UpdateDataSet: caller-written statements run for each change of a change
// packet, with parameters bound from the change's fields.
#include <gtest/gtest.h>

#include "platform/automation/oledate.h"
#include "server_calls.h"
#include "services/dataset_update.h"

namespace oriel::test {
namespace {

// Statements that record what they were bound with.
std::string logNew(const std::string& tag) {
    return "INSERT INTO DELTA_LOG (WHAT, BEDID, FEEID, PRICE, SPCPRC) VALUES ('" + tag +
           "', :BEDID, :FEEID, :PRICE, :SPCPRC)";
}
std::string logOld(const std::string& tag) {
    return "INSERT INTO DELTA_LOG (WHAT, BEDID, FEEID, PRICE, SPCPRC) VALUES ('" + tag +
           "', :OLD_BEDID, :OLD_FEEID, :OLD_PRICE, :OLD_SPCPRC)";
}

class UpdateDataSet : public ServerTest {
protected:
    void SetUp() override {
        db.exec("CREATE TABLE delta_log (seq serial, what varchar(10), bedid integer, feeid integer, price float8, "
                "spcprc float8)");
    }

    HRESULT update(const Variant& data, const std::string& script, LONG32 qry, std::string& error) {
        Bstr sql(script);
        BSTR slot = Bstr(error).detach();
        HRESULT hr = server->UpdateDataSet(data, sql.get(), qry, &slot);
        error = Bstr::attach(slot).toUtf8();
        return hr;
    }

    // What the logging statements recorded, in order.
    std::string log() {
        return db.scalar(
            "SELECT string_agg(what || ' ' || coalesce(bedid::text, '-') || ' ' || coalesce(feeid::text, '-') || ' ' || "
            "coalesce(price::text, '-') || ' ' || coalesce(spcprc::text, '-'), '; ' ORDER BY seq) FROM delta_log");
    }

    // The changes, in this order: (11,501) PRICE 25 -> 30 and SPCPRC 25 ->
    // null; (12,502) FEEID -> 505; (13,509) inserted with PRICE 7 and SPCPRC
    // null; (11,502) deleted.
    Variant bedFeeChanges() {
        packet::ClientDataSet fees;
        fees.load(read("SELECT BEDID, FEEID, PRICE, SPCPRC FROM BEDFEE WHERE BEDID IN (11, 12) ORDER BY BEDID, FEEID"));
        locate(fees, "BEDID", 11, "FEEID", 501);
        fees.edit();
        fees.fieldByName("PRICE").setValue(Value(30.0));
        fees.fieldByName("SPCPRC").clear();
        fees.post();
        locate(fees, "BEDID", 12, "FEEID", 502);
        fees.edit();
        fees.fieldByName("FEEID").setValue(Value(505));
        fees.post();
        fees.append();
        fees.fieldByName("BEDID").setValue(Value(13));
        fees.fieldByName("FEEID").setValue(Value(509));
        fees.fieldByName("PRICE").setValue(Value(7.0));
        fees.post();
        locate(fees, "BEDID", 11, "FEEID", 502);
        fees.deleteRecord();
        return packetVariant(fees.delta());
    }
};

TEST_F(UpdateDataSet, SectionsChooseTheStatementsOfEachChange) {
    const std::string upd = "UPD[" + logNew("U") + "; " + logOld("O") + "]";
    const std::string ins = "INS[" + logNew("I") + "]";
    const std::string del = "DEL[" + logNew("D") + "]";
    const std::string pairs = "U 11 501 30 -; O 11 501 25 25; U 12 505 5 0; O 12 502 5 0";
    struct Case {
        const char* what;
        std::string script;
        std::string log;
        std::string error;
    };
    const Case cases[] = {
        // A changed field binds its new value (a field changed to null binds
        // null), an unchanged one its old value; OLD_ the old value; a null
        // inserted double binds 0. The walk goes on after each pair.
        {"all sections", del + "\n" + upd + " " + ins, pairs + "; I 13 509 7 0; D 11 502 5 0", ""},
        {"empty UPD section", "UPD[] " + ins + del, "I 13 509 7 0; D 11 502 5 0", ""},
        {"no DEL section", upd + ins, pairs + "; I 13 509 7 0", ""},
        {"keywords trimmed, any case", " upd \r\n[" + logNew("U") + "]\tIns [" + logNew("I") + "]",
         "U 11 501 30 -; U 12 505 5 0; I 13 509 7 0", ""},
        {"a keyword given twice", "UPD[" + logNew("U") + "] UPD[" + logOld("O") + "]", pairs, ""},
        {"an unknown keyword ends the script", ins + " XYZ[" + logNew("X") + "] " + upd, "I 13 509 7 0", ""},
        {"a prefix other than OLD_ binds nothing",
         "UPD[INSERT INTO DELTA_LOG (WHAT, BEDID, PRICE) VALUES ('N', :BEDID, :NEW_PRICE)]", "N 11 - - -; N 12 - - -",
         ""},
        {"a UPD name without a field stops at that statement",
         "UPD[" + logNew("U") + "; INSERT INTO DELTA_LOG (WHAT) VALUES (:NOSUCH)] " + ins, "U 11 501 30 -",
         "Sql语句中的参数未赋值，而且根据参数值名字不能在Delta中找到同名字段"},
        {"an OLD_ name without a field", "UPD[INSERT INTO DELTA_LOG (WHAT) VALUES (:OLD_NOSUCH)]", "",
         "Sql语句中的参数未赋值，而且根据参数值名字不能在Delta中找到同名字段"},
        {"a failing statement stops the walk, earlier ones stay", upd + "INS[INSERT INTO NOSUCHTABLE VALUES (:BEDID)]" + del,
         pairs, "relation \"nosuchtable\" does not exist"},
        // "]" inside a literal ends the section: the statement is cut short.
        {"] inside a quoted literal", "UPD[INSERT INTO DELTA_LOG (WHAT, BEDID) VALUES ('a]b', :BEDID)]", "",
         "unterminated quoted string at or near \"'a\""},
    };
    for (const auto& c : cases) {
        db.exec("TRUNCATE delta_log");
        std::string error = "as passed";
        ASSERT_EQ(update(bedFeeChanges(), c.script, kQryTmpHandle, error), S_OK) << c.what << ": " << lastError();
        EXPECT_EQ(log(), c.log) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(UpdateDataSet, NullFieldsBindTheDefaultOfTheirType) {
    db.exec("CREATE TABLE delta_defaults (n integer NOT NULL, f float8 NOT NULL, d timestamp NOT NULL, s varchar(10), "
            "x bigint)");
    packet::ClientDataSet rows;
    rows.load(read("SELECT N, F, D, S, X FROM DELTA_DEFAULTS"));
    rows.append();
    rows.post();
    const std::string before = FormatOleDate(OleDate{OleDateNow().days - 2.0 / 86400});
    std::string error;
    ASSERT_EQ(update(packetVariant(rows.delta()),
                     "INS[INSERT INTO DELTA_DEFAULTS (N, F, D, S, X) VALUES (:N, :F, :D, :S, :X)]", kQryTmpHandle,
                     error),
              S_OK)
        << lastError();
    const std::string after = FormatOleDate(OleDate{OleDateNow().days + 2.0 / 86400});
    EXPECT_EQ(error, "");
    // The empty string is stored as NULL; a 64-bit integer has no default.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM delta_defaults WHERE n = 0 AND f = 0 AND s IS NULL AND x IS NULL"), "1");
    const std::string stamp = db.scalar("SELECT to_char(d, 'YYYY-MM-DD HH24:MI:SS') FROM delta_defaults");
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST_F(UpdateDataSet, QueryHandles) {
    const std::string script = "UPD[" + logNew("U") + "]";
    struct Case {
        LONG32 handle;
        HRESULT hr;
        std::string log;
        std::string error;
    };
    const Case cases[] = {
        {0, S_OK, "", "as passed"},  // the packet is loaded, nothing runs
        {-4, S_OK, "", "as passed"},
        {kQryTmp1Handle, S_OK, "U 11 501 30 -; U 12 505 5 0", ""},
        {3, E_INVALIDARG, "", "as passed"},
        {1000, E_INVALIDARG, "", "as passed"},
    };
    for (const auto& c : cases) {
        db.exec("TRUNCATE delta_log");
        std::string error = "as passed";
        EXPECT_EQ(update(bedFeeChanges(), script, c.handle, error), c.hr) << c.handle;
        EXPECT_EQ(log(), c.log) << c.handle;
        EXPECT_EQ(error, c.error) << c.handle;
    }
    std::string error = "as passed";
    ASSERT_EQ(update(bedFeeChanges(), script, 77, error), E_INVALIDARG);
    EXPECT_EQ(lastError(), "UpdateDataSet: 77 is not the handle of a query of this object");
}

TEST_F(UpdateDataSet, BadInputIsRefusedWithoutRunningAnything) {
    const std::string script = "UPD[" + logNew("U") + "] INS[" + logNew("I") + "] DEL[" + logNew("D") + "]";
    const std::string text = "not a packet";
    struct Case {
        const char* what;
        Variant data;
        std::string script;
        HRESULT hr;
        std::string error;    // the error text after the call
        std::string message;  // the COM error description
    };
    const Case cases[] = {
        {"null packet", Variant::Null(), script, S_OK, "as passed", ""},
        {"no packet", Variant(), script, S_OK, "as passed", ""},
        // A plain data packet holds no changes.
        {"data packet", packetVariant(read("SELECT BEDID, FEEID FROM BEDFEE")), script, S_OK, "", ""},
        {"not a packet", Variant(Bytes(text.begin(), text.end())), script, E_UNEXPECTED, "as passed", ""},
        {"not bytes", Variant(std::int32_t{12}), script, E_UNEXPECTED, "as passed", ""},
        {"INS name without a field", bedFeeChanges(), "INS[INSERT INTO DELTA_LOG (WHAT) VALUES (:NOSUCH)]",
         E_UNEXPECTED, "", "cdsTmp: Field 'NOSUCH' not found"},
    };
    for (const auto& c : cases) {
        std::string error = "as passed";
        EXPECT_EQ(update(c.data, c.script, kQryTmpHandle, error), c.hr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        if (c.hr != S_OK) {
            if (c.message.empty()) EXPECT_FALSE(lastError().empty()) << c.what;
            else EXPECT_EQ(lastError(), c.message) << c.what;
        }
        EXPECT_EQ(log(), "") << c.what;
    }
}

}  // namespace
}  // namespace oriel::test
