// NhSiUdCd: the bureau's three catalogues copied into the local tables, and
// the rule its replies are split by.
#include "insurance/delimited_text.h"
#include "platform/automation/oledate.h"
#include "si_fixture.h"

namespace oriel::test {
namespace {

// Fixture for NhSiUdCd. Each test calls the server through update, then compares the local tables
// with the bureau's catalogue table, which it reads directly.
class Catalogues : public SiTest {
protected:
    struct Outcome {
        LONG32 isOk;
        std::string value;
    };
    // The date goes in as an OLE day count. The value slot is preloaded with passed, so a test can
    // see whether the server keeps the caller's text. isOk starts at 99, so an out-parameter the
    // server never sets is caught. Every call must also leave no transaction open.
    Outcome update(int year, int month, int day, const std::string& passed = "") {
        BSTR value = Bstr(passed).detach();
        LONG32 isOk = 99;
        EXPECT_EQ(server->NhSiUdCd(OleDateFromParts(year, month, day).days, &value, &isOk), S_OK);
        EXPECT_EQ(OpenTransactions(db), "0");
        // attach takes ownership of whatever BSTR the server left in value, whether the one passed
        // in or a replacement.
        return {isOk, Bstr::attach(value).toUtf8()};
    }
    // "code|name" of every local row, in code order, for one catalogue.
    std::string local(const char* table, const char* code, const char* name, const char* where = "true") {
        // Rows are joined with newlines and ordered by code, so the result lines up with
        // atBureau's group_concat over char(10). The default where of "true" takes every row.
        return db.scalar(std::string("SELECT string_agg(") + code + " || '|' || " + name + ", E'\\n' ORDER BY " +
                         code + ") FROM " + table + " WHERE " + where);
    }
    // The same as the bureau holds it, names trimmed as the update trims them.
    std::string atBureau(int catalogue, const char* since = "0000") {
        // since is compared as text with changed, so the default "0000" sorts before any date
        // string and takes the whole catalogue. The inner ORDER BY fixes the order group_concat
        // sees.
        return bureau("SELECT group_concat(code || '|' || trim(f2, ' '), char(10)) FROM (SELECT code, f2 FROM "
                      "catalogue WHERE catno = " + std::to_string(catalogue) + " AND changed >= '" + since +
                      "' ORDER BY code)");
    }
    // Both keys are matched case-insensitively, so the stored date is found however its codes are
    // cased.
    std::string updateDate() {
        return db.scalar("SELECT value FROM sysparam WHERE upper(modcode)='ADMISSION' AND upper(prmcode)='NHSIUDDATE'");
    }
};

TEST_F(Catalogues, AFirstDownloadUpdatesEveryEntryOfAllThree) {
    Outcome r = update(2000, 1, 1);
    ASSERT_EQ(r.isOk, 1) << r.value;
    // The reported count equals every row in catalogue, so this date sends every entry of all
    // three catalogues.
    EXPECT_EQ(r.value, "更新完毕,更新记录数：" + bureau("SELECT count(*) FROM catalogue"));
    // Names with blanks, quotes, separators and GBK's "|" second byte arrive whole.
    EXPECT_EQ(local("nhsimed", "aka060", "aka061"), atBureau(1));
    EXPECT_EQ(local("nhsids", "aka090", "aka091"), atBureau(2));
    EXPECT_EQ(local("nhsisc", "aka100", "aka102"), atBureau(3));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM (SELECT aae035 FROM nhsimed UNION SELECT aae035 FROM nhsids UNION "
                        "SELECT aae035 FROM nhsisc) d"),
              "1");
    EXPECT_EQ(db.scalar("SELECT aae035 FROM nhsisc LIMIT 1"), "2000-01-01 00:00:00");
    EXPECT_EQ(updateDate(), "2000-01-01");
}

TEST_F(Catalogues, OnlyEntriesChangedSinceTheDateAreSent) {
    Outcome r = update(2026, 1, 1);
    ASSERT_EQ(r.isOk, 1) << r.value;
    EXPECT_EQ(r.value, "更新完毕,更新记录数：" + bureau("SELECT count(*) FROM catalogue WHERE changed >= '2026-01-01'"));
    EXPECT_EQ(local("nhsids", "aka090", "aka091", "aae035 = '2026-01-01'"), atBureau(2, "2026-01-01"));
    // Rows not re-sent keep their seeded 2019-12-31 stamp. For example, if 15 catalogue-2 codes
    // starting with ZL changed since the date, 2000 − 15 = 1985 rows keep it.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM nhsids WHERE aae035 = '2019-12-31'"),
              std::to_string(2000 - std::stoi(bureau("SELECT count(*) FROM catalogue WHERE catno = 2 AND changed >= "
                                                     "'2026-01-01' AND code LIKE 'ZL%'"))));
}

TEST_F(Catalogues, ACodeTheHospitalDoesNotHaveKeepsNothing) {
    // With one code removed, the bureau now sends an entry that has no local row.
    db.exec("DELETE FROM nhsids WHERE aka090 = 'ZL000300'");
    // The md5 over the text of every row of nhsimed and nhsids fingerprints both tables, so any
    // write that survives the failure would show.
    const std::string before = db.scalar("SELECT md5(string_agg(t::text, ',' ORDER BY t::text)) FROM (SELECT m::text "
                                         "t FROM nhsimed m UNION ALL SELECT d::text FROM nhsids d) x");
    const std::string date = updateDate();
    Outcome r = update(2000, 1, 1);
    EXPECT_EQ(r.isOk, -1);
    EXPECT_EQ(r.value, "在社保诊疗项目表找不到要更新数据的医保码：AKA090=ZL000300");
    EXPECT_EQ(db.scalar("SELECT md5(string_agg(t::text, ',' ORDER BY t::text)) FROM (SELECT m::text t FROM nhsimed m "
                        "UNION ALL SELECT d::text FROM nhsids d) x"),
              before);
    EXPECT_EQ(updateDate(), date);
}

TEST_F(Catalogues, RefusalsAndFailures) {
    // The refusal text comes back unchanged, including its leading and trailing blanks.
    fault("refuse", " 目录服务维护中 ");
    Outcome refused = update(2026, 1, 1);
    EXPECT_EQ(refused.isOk, -1);
    EXPECT_EQ(refused.value, " 目录服务维护中 ");

    // Any other failure keeps a text the caller passed in, else says what failed.
    bureau::State(bureauHome.path()).clearFault("refuse");
    // NOT VALID leaves the existing rows unchecked. Only rows written from now on must have aae035
    // after 2020, so a 2000-01-01 update of nhsisc is rejected.
    db.exec("ALTER TABLE nhsisc ADD CONSTRAINT no_updates CHECK (aae035 > '2020-01-01') NOT VALID");
    Outcome kept = update(2000, 1, 1, "调用前的文字");
    EXPECT_EQ(kept.isOk, -1);
    EXPECT_EQ(kept.value, "调用前的文字");
    // With nothing passed in, the message is a fixed prefix followed by the database's own error
    // text.
    Outcome failed = update(2000, 1, 1);
    EXPECT_EQ(failed.value.rfind("更新数据出错。new row for relation \"nhsisc\" violates check constraint", 0), 0u)
        << failed.value;
    // No nhsimed row carries the new stamp, so the failure in nhsisc also undid the writes to
    // nhsimed.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM nhsimed WHERE aae035 = '2000-01-01'"), "0");
}

TEST(DelimitedText, SplitsAsTheBureausRepliesAreWritten) {
    struct Case {
        std::string text;
        char separator;
        std::vector<std::string> items;
    };
    // A quoted item may hold the separator and doubled quotes. An unclosed quote runs to the end
    // of the text. A separator followed by blanks starts just one item, as "$ r2" gives "r2",
    // while "$$" gives two empty items.
    const Case cases[] = {
        {"a|b|c", '|', {"a", "b", "c"}},
        {"a||c", '|', {"a", "", "c"}},
        {"a|b|", '|', {"a", "b", ""}},                    // a trailing separator: one more, empty item
        {"  a | b ", '|', {"a", "b"}},                    // blanks around items
        {"a b|c", '|', {"a", "b", "c"}},                  // an unquoted blank splits
        {"\"a b\"|\"say \"\"hi\"\"\"|c", '|', {"a b", "say \"hi\"", "c"}},
        {"\"x|y\"|z", '|', {"x|y", "z"}},
        {"r1 f|x$ r2$$", '$', {"r1", "f|x", "r2", "", ""}},
        {"", '|', {}},
        {"\"unclosed|x", '|', {"unclosed|x"}},
        {std::string("ab\0cd", 5), '|', {"ab"}},  // the text ends at a NUL
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDelimited(c.text, c.separator), c.items) << c.text;
}

}  // namespace
}  // namespace oriel::test
