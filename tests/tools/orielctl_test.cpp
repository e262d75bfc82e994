// orielctl as a program: its output, exit status and messages.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/test_database.h"

namespace oriel::test {
namespace {

struct Outcome {
    int status;
    std::string out;  // stdout and stderr together
};

Outcome orielctl(const std::string& args, const std::string& env = "") {
    std::string command = env + " " + ORIELCTL_PATH + " " + args + " 2>&1";
    Outcome run{0, ""};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Orielctl, ScramblingAndTheDefaultConnectionString) {
    EXPECT_EQ(orielctl("scramble abc").out, "HJ678qrs\n");
    EXPECT_EQ(orielctl("unscramble HJ678qrs").out, "abc\n");
    EXPECT_EQ(orielctl("connstr").out,
              " Provider=MSDAORA.1; Password=qx; User ID=oriel; Data Source=oriel9i; Persist Security Info=True \n");
    Outcome bad = orielctl("unscramble zz");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("not in the scrambled form"), std::string::npos);
}

TEST(Orielctl, StatementsOnTheDatabase) {
    TestDatabase db;
    std::string env = "ORIEL_CONNECTION='" + db.connectionString() + "'";
    Outcome next = orielctl("sql 'SELECT SEQ_MESSAGES.NEXTVAL GETID FROM DUAL'", env);
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.substr(0, 6), "GETID\n");
    EXPECT_GT(std::stoi(next.out.substr(6)), 0);

    EXPECT_EQ(orielctl("sql \"SELECT NVL(MAX(NAME),'x') V FROM DEPT WHERE 1=0\"", env).out, "V\nx\n");
    EXPECT_EQ(orielctl("sql \"UPDATE DEPT SET PYCODE='' WHERE ID=101\"", env).out, "1\n");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM dept WHERE id=101 AND pycode IS NULL"), "1");

    Outcome rejected = orielctl("sql 'SELECT NOSUCH FROM DUAL'", env);
    EXPECT_EQ(rejected.status, 1);
    EXPECT_NE(rejected.out.find("column \"nosuch\" does not exist"), std::string::npos) << rejected.out;

    Outcome unreachable = orielctl("sql 'SELECT 1 FROM DUAL'",
                               "ORIEL_CONNECTION=' Provider=MSDAORA.1; Password=wrong; User ID=oriel; Data Source=" +
                                   db.dataSource() + "; Persist Security Info=True '");
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_NE(unreachable.out.find("password authentication failed"), std::string::npos) << unreachable.out;
}

TEST(Orielctl, UsageErrors) {
    EXPECT_EQ(orielctl("no-such-command").status, 2);
    EXPECT_EQ(orielctl("scramble").status, 2);
    Outcome help = orielctl("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"scramble", "unscramble", "connstr", "sql", "register", "call", "get-records"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
}

}  // namespace
}  // namespace oriel::test
