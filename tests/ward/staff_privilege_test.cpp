// sChkStfPri on a server object over a copy of the demo database: staff 2
// holds BEDSET, staff 9 holds no privilege.
#include <gtest/gtest.h>

#include "platform/automation/errorinfo.h"
#include "support/test_database.h"
#include "tests/server/server_fixture.h"

namespace oriel::test {
namespace {

constexpr const char* kCheckFailed = "读取操作员权限时出错";

struct Check {
    HRESULT hr;
    std::string code;   // pvActCode after the call
    std::string error;  // pvError after the call
};

Check check(IPublicServer* server, LONG32 staff, const std::string& code, const std::string& passedError) {
    BSTR actCode = Bstr(code).detach();
    BSTR error = Bstr(passedError).detach();
    HRESULT hr = server->sChkStfPri(staff, &actCode, &error);
    return {hr, Bstr::attach(actCode).toUtf8(), Bstr::attach(error).toUtf8()};
}

class StaffPrivilege : public ::testing::Test {
protected:
    TestDatabase db;
    ServerLibrary library{db.dataSource()};
    Ref<IPublicServer> server{library.create()};
};

TEST_F(StaffPrivilege, TheCodeComesBackOnlyWhenHeld) {
    struct Case {
        LONG32 staff;
        std::string code;
        std::string answer;
    };
    const Case cases[] = {
        {2, "BEDSET", "BEDSET"},
        {1, "MSGSEND", "MSGSEND"},
        {9, "BEDSET", ""},    // holds no privilege
        {999, "BEDSET", ""},  // no such staff member
        {2, "", ""},          // an empty code matches no row
        {2, "bedset", ""},    // compared exactly: no case folding
        {2, "BEDSET ", ""},   // and no trimming
        {2, "SIREG", ""},
    };
    for (const auto& c : cases) {
        // A stale error text from an earlier call is cleared.
        Check result = check(server.p, c.staff, c.code, "stale");
        ASSERT_EQ(result.hr, S_OK) << c.code;
        EXPECT_EQ(result.code, c.answer) << c.staff << " " << c.code;
        EXPECT_EQ(result.error, "") << c.staff << " " << c.code;
    }
}

// A failed check never grants: the code comes back empty with the fixed
// message, so a caller that forgets pvError still hears "no".
TEST_F(StaffPrivilege, AFailedCheckFailsClosed) {
    db.exec("ALTER TABLE actstf RENAME TO actstf_moved");
    Check result = check(server.p, 2, "BEDSET", "");
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.code, "");
    EXPECT_EQ(result.error, kCheckFailed);
    EXPECT_EQ(OpenTransactions(db), "0");
}

// A database that cannot be reached is a COM failure; pvError is not
// cleared, and the code is not given back either.
TEST_F(StaffPrivilege, AnUnreachableDatabaseIsACallFailure) {
    ServerLibrary nowhere{"127.0.0.1:" + clusterPort() + "/no_such_database"};
    Ref<IPublicServer> cut{nowhere.create()};
    Check result = check(cut.p, 2, "BEDSET", "as passed");
    EXPECT_EQ(result.hr, E_UNEXPECTED);
    EXPECT_EQ(result.code, "");
    EXPECT_EQ(result.error, "as passed");
    auto info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "OrielPublic.PublicServer");
    EXPECT_NE(info->description.find("no_such_database"), std::string::npos) << info->description;
}

}  // namespace
}  // namespace oriel::test
