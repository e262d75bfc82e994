// orielctl and the settings an administrator writes with it: scrambled values
// the server reads back as written, the ini file named as the shell names
// it, and the environment scripts/devdb gives a shell for the tools.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace oriel::test {
namespace {

struct Outcome {
    int status;
    std::string out;  // stdout and stderr together
};

Outcome shell(const std::string& command) {
    Outcome run{0, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string orielctl() { return std::string("'") + ORIELCTL_PATH + "'"; }

std::string chomp(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// A user name with Chinese characters, scrambled by the tool and put into an
// ini file, reaches the connection string as the same characters: the tool
// scrambles the ANSI (GBK) bytes the server unscrambles.
TEST(OrielctlSettings, ScrambledValuesComeBackAsWrittenInTheServer) {
    const Outcome scrambled = shell(orielctl() + " scramble 病区");
    ASSERT_EQ(scrambled.status, 0) << scrambled.out;
    const std::string value = chomp(scrambled.out);
    EXPECT_EQ(chomp(shell(orielctl() + " unscramble " + value).out), "病区");

    TempDir dir;
    writeBytes(dir.file("settings.ini"), "[Connect Setting]\r\nUser=" + value + "\r\n");
    // A bare file name is the file in the current folder.
    const Outcome built = shell("cd '" + dir.path() + "' && " + orielctl() + " connstr settings.ini");
    ASSERT_EQ(built.status, 0) << built.out;
    EXPECT_EQ(built.out,
              " Provider=MSDAORA.1; Password=qx; User ID=病区; Data Source=oriel9i; Persist Security Info=True \n");

    const Outcome missing = shell("cd '" + dir.path() + "' && " + orielctl() + " connstr nosuch.ini");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("no such file: nosuch.ini"), std::string::npos) << missing.out;
}

// `scripts/devdb env tools` gives a shell the database settings and what
// the tools need besides; settings the shell already has win.
TEST(OrielctlSettings, TheDevelopmentEnvironmentHasWhatTheToolsNeed) {
    const char* source = std::getenv("ORIEL_SOURCE_DIR");
    ASSERT_TRUE(source) << "run through ctest, which sets ORIEL_SOURCE_DIR";
    const std::string root = source;
    const std::string show =
        "echo \"$PGSERVICEFILE|$ORIEL_REGISTRY|$ORIEL_WINDIR|$ORIEL_BUREAU_HOME|${LD_LIBRARY_PATH%%:*}\"";
    const Outcome fresh =
        shell("env -u ORIEL_REGISTRY -u ORIEL_WINDIR -u ORIEL_BUREAU_HOME -u LD_LIBRARY_PATH bash -c 'eval \"$(\"" +
              root + "/scripts/devdb\" env tools)\" && " + show + "'");
    ASSERT_EQ(fresh.status, 0) << fresh.out;
    const std::string line = chomp(fresh.out);
    EXPECT_NE(line.find("pg_service.conf|"), std::string::npos) << line;
    EXPECT_NE(line.find("|" + root + "/var/registry.reg|" + root + "/var/windir|" + root + "/var/bureau|" + root +
                        "/build/bureau-sim"),
              std::string::npos)
        << line;

    const Outcome kept = shell("ORIEL_REGISTRY=/elsewhere/r.reg bash -c 'eval \"$(\"" + root +
                               "/scripts/devdb\" env tools)\" && echo \"$ORIEL_REGISTRY\"'");
    EXPECT_EQ(chomp(kept.out), "/elsewhere/r.reg");

    // Without "tools", only the database settings (what the tests use).
    const Outcome plain =
        shell("env -u ORIEL_REGISTRY bash -c 'eval \"$(\"" + root + "/scripts/devdb\" env)\" && echo \"[$ORIEL_REGISTRY]\"'");
    EXPECT_EQ(chomp(plain.out), "[]");
    EXPECT_EQ(shell("'" + root + "/scripts/devdb' env nonsense").status, 2);
}

}  // namespace
}  // namespace oriel::test
