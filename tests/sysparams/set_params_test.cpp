// SetParams on a server object over a copy of the demo database.
#include <gtest/gtest.h>

#include "platform/automation/errorinfo.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

class SetParams : public ::testing::Test {
protected:
    // Returns the HRESULT; `result` receives o_Result.
    HRESULT set(const std::string& mod, const std::string& prm, const std::string& name, const std::string& value,
                const std::string& dspt, std::string& result, const std::string& passed = "as passed") {
        Bstr m(mod), p(prm), n(name), v(value), d(dspt);
        BSTR out = Bstr(passed).detach();
        HRESULT hr = server->SetParams(m.get(), p.get(), n.get(), v.get(), d.get(), &out);
        result = Bstr::attach(out).toUtf8();
        return hr;
    }
    std::string rows(const std::string& where) const {
        return db.scalar("SELECT string_agg(modcode || '|' || prmcode || '|' || coalesce(name, '-') || '|' || "
                         "coalesce(value, '-') || '|' || coalesce(dspt, '-'), ';' ORDER BY modcode, prmcode) "
                         "FROM sysparam WHERE " + where);
    }

    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};
};

TEST_F(SetParams, ANewPairIsInsertedAsWritten) {
    std::string result;
    ASSERT_EQ(set("Ward", "nightFee", "夜间加收", "1.5", "夜间加收比例", result), S_OK);
    EXPECT_EQ(result, "");
    EXPECT_EQ(rows("upper(modcode) = 'WARD' AND upper(prmcode) = 'NIGHTFEE'"), "Ward|nightFee|夜间加收|1.5|夜间加收比例");
}

TEST_F(SetParams, AnExistingPairGetsItsValueOnlyWhateverTheCase) {
    std::string before = db.scalar("SELECT count(*) FROM sysparam");
    std::string result;
    ASSERT_EQ(set("admission", "CancelDays", "新名称", "5", "新说明", result), S_OK);
    EXPECT_EQ(result, "");
    EXPECT_EQ(rows("prmcode = 'CANCELDAYS'"), "ADMISSION|CANCELDAYS|取消入院期限|5|入院后可以取消入院的天数");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sysparam"), before);
}

TEST_F(SetParams, EveryRowWhoseCodesDifferOnlyInCaseIsUpdated) {
    db.exec("INSERT INTO sysparam VALUES ('Ward', 'BedFeeId', '床位费', '502', '另一行')");
    std::string result;
    ASSERT_EQ(set("ward", "bedfeeid", "", "777", "", result), S_OK);
    EXPECT_EQ(result, "");
    EXPECT_EQ(rows("upper(prmcode) = 'BEDFEEID'"),
              "WARD|BEDFEEID|默认床位费项目|777|新增床位时默认的床位费收费项目;Ward|BedFeeId|床位费|777|另一行");
}

TEST_F(SetParams, AFailedWriteReportsTheDatabaseMessageAndChangesNothing) {
    struct Case {
        std::string mod, prm, name, value;
        const char* message;
        const char* where;
        const char* rowsAfter;
    };
    const Case cases[] = {
        {"WARD", "NEWPRM", std::string(41, 'n'), "1", "value too long for type character varying(40)",
         "prmcode = 'NEWPRM'", ""},
        {"system", "hospname", "", std::string(201, 'x'), "value too long for type character varying(200)",
         "prmcode = 'HOSPNAME'", "SYSTEM|HOSPNAME|医院名称|南海示范医院|打印单据的抬头"},
        // An empty text is null, as Oracle stores it.
        {"", "EMPTYMOD", "x", "1",
         "null value in column \"modcode\" of relation \"sysparam\" violates not-null constraint",
         "prmcode = 'EMPTYMOD'", ""},
    };
    for (const auto& c : cases) {
        std::string result;
        ASSERT_EQ(set(c.mod, c.prm, c.name, c.value, "", result), S_OK) << c.message;
        EXPECT_EQ(result, c.message);
        EXPECT_EQ(rows(c.where), c.rowsAfter) << c.message;
    }
}

TEST_F(SetParams, AFailedLookupIsACallFailureWithAnEmptyResult) {
    db.exec("ALTER TABLE sysparam RENAME TO sysparam_moved");
    std::string result;
    EXPECT_EQ(set("WARD", "BEDFEEID", "", "1", "", result), E_UNEXPECTED);
    EXPECT_EQ(result, "");
    auto info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "relation \"sysparam\" does not exist");
}

}  // namespace
}  // namespace oriel::test
