// The action-log row is part of every correction: when it cannot be written
// the correction is not kept.
#include "correction_calls.h"
#include "platform/packet/codec.h"
#include "tests/host/host_process.h"
#include "platform/registry/self_registration.h"

namespace oriel::test {
namespace {

using ActionLog = CorrectionTest;

TEST_F(ActionLog, WhenTheRowCannotBeWrittenTheCorrectionChangesNothing) {
    const std::string snapshot =
        "SELECT md5(string_agg(x::text, ',' ORDER BY x::text)) FROM (SELECT p::text x FROM patient p UNION ALL "
        "SELECT n::text FROM patnow n UNION ALL SELECT h::text FROM pathis h UNION ALL SELECT d::text FROM deposit d) t";
    const std::string before = db.scalar(snapshot);
    db.exec("ALTER TABLE actionlog ADD CONSTRAINT refuse_all CHECK (id < 0) NOT VALID");
    struct Case {
        const char* what;
        std::string error;
    };
    const Case cases[] = {
        {"AdPatModInid", inid(1002, 2002)},
        {"AdPatModNm", name(1002, "新名")},
        {"AdPatModMzNo", mzNo("MZNEW", 1002)},
        {"AdPatModInDep", inDep(5002, 101)},
        {"AdPatModStDept", stDept(5002, 101)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, "写操作日志时出错") << c.what;
    EXPECT_EQ(db.scalar(snapshot), before);
}

TEST_F(ActionLog, TooLongADescriptionFailsTheCorrectionToo) {
    EXPECT_EQ(name(1002, std::string(20, 'n')), "");                        // fits PATNM
    db.exec("ALTER TABLE actionlog ADD CONSTRAINT short_dspt CHECK (length(dspt) <= 30) NOT VALID");
    EXPECT_EQ(name(1002, std::string(19, 'm')), "写操作日志时出错");  // PATNM fits, the log row does not
    EXPECT_EQ(db.scalar("SELECT patnm FROM patient WHERE inid=1002"), std::string(20, 'n'));
}

// A clerk's client corrects a name through the host over HTTP.
TEST_F(ActionLog, ACorrectionThroughTheHost) {
    hosttest::Workspace workspace;
    setenv("ORIEL_REGISTRY", workspace.registry().c_str(), 1);
    ASSERT_EQ(registry::RegisterLibrary(library.folder() + "/OrielPublic.so", false).hr, S_OK);
    hosttest::HostProcess host(workspace, {"--listen", "127.0.0.1:0"});
    const std::string id = host.create("OrielPublic.PublicServer");

    auto renamed = host.invoke(id, "AdPatModNm", {1002, "李娜娜", 8, "old text"});
    ASSERT_EQ(renamed.status, 200) << renamed.text;
    EXPECT_EQ(renamed.body["hresult"], 0);
    EXPECT_EQ(renamed.body["args"][3], "");
    EXPECT_EQ(db.scalar("SELECT patnm FROM patient WHERE inid=1002"), "李娜娜");

    auto refused = host.invoke(id, "AdPatModInDep", {5003, 102, 8, ""});
    EXPECT_EQ(refused.body["args"][3], "只有未分配床位的病人才可以修改入院科室");
    EXPECT_EQ(newLogRows(), "8 CHGPATNM 0 0 5002|住院号:1002 的李娜改为李娜娜");
    unsetenv("ORIEL_REGISTRY");
}

}  // namespace
}  // namespace oriel::test
