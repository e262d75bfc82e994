#include "platform/profile/profile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace oriel::profile {
namespace {

using test::readBytes;
using test::writeBytes;

class Profile : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string ini = dir.file("settings.ini");
};

TEST_F(Profile, ReadsWithWindowsSemantics) {
    writeBytes(ini,
               "top=outside any section\r\n"
               "; comment=not a key\r\n"
               "[Connect Setting]\r\n"
               "  DataSource =  spaced value  \r\n"
               "User=first\r\n"
               "user=second\r\n"
               "quoted=\"  kept blanks  \"\r\n"
               "single='x'\r\n"
               "unbalanced=\"x\r\n"
               "empty=\r\n"
               "no equals sign here\r\n"
               "  [ Other ]  \n"
               "User=other section\n"
               "[connect setting]\n"
               "Late=second copy of the section is not read\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Connect Setting", "DataSource", "spaced value"},
        {"CONNECT SETTING", "datasource", "spaced value"},
        {"Connect Setting", "User", "first"},
        {"Connect Setting", "quoted", "  kept blanks  "},
        {"Connect Setting", "single", "x"},
        {"Connect Setting", "unbalanced", "\"x"},
        {"Connect Setting", "empty", ""},
        {"Connect Setting", "no equals sign here", "(default)"},
        {"Connect Setting", "; comment", "(default)"},
        {"Connect Setting", "top", "(default)"},
        {"Connect Setting", "Late", "(default)"},
        {"other", "USER", "other section"},
        {"Missing", "User", "(default)"},
        {"Connect Setting", "Missing", "(default)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadString(ini, c.section, c.key, "(default)"), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(ReadSection(ini, "connect setting"),
              (std::vector<std::string>{"DataSource", "User", "user", "quoted", "single", "unbalanced", "empty"}));
    EXPECT_EQ(ReadSections(ini), (std::vector<std::string>{"Connect Setting", "Other", "connect setting"}));
}

TEST_F(Profile, MissingFileReadsAsDefaultAndIsNotCreated) {
    EXPECT_EQ(ReadString(ini, "s", "k", "fallback"), "fallback");
    EXPECT_EQ(ReadString(ini, "s", "k", "trailing blanks go  "), "trailing blanks go");
    EXPECT_TRUE(ReadSection(ini, "s").empty());
    DeleteKey(ini, "s", "k");
    EraseSection(ini, "s");
    EXPECT_FALSE(std::filesystem::exists(ini));
    EXPECT_EQ(ReadString(dir.file("no/such/dir.ini"), "s", "k", "d"), "d");
}

TEST_F(Profile, WriteChangesOnlyTheLineConcerned) {
    const std::string original =
        "; settings kept by hand\r\n"
        "[A]\r\n"
        "  Key = old  \r\n"
        "other=\xD6\xD0\xCE\xC4\r\n"  // GBK text stays as it was
        "\r\n"
        "; about B\r\n"
        "[B]\r\n"
        "x=1";  // no line end at the end of the file
    writeBytes(ini, original);

    WriteString(ini, "a", "KEY", "new");
    EXPECT_EQ(readBytes(ini),
              "; settings kept by hand\r\n[A]\r\nKey=new\r\nother=\xD6\xD0\xCE\xC4\r\n\r\n; about B\r\n[B]\r\nx=1");

    WriteString(ini, "A", "added", "v");  // after the section's last key, before the blank line
    WriteString(ini, "B", "y", "2");      // the last line gets its line end first
    WriteString(ini, "C", "z", "3");      // a new section at the end
    EXPECT_EQ(readBytes(ini),
              "; settings kept by hand\r\n[A]\r\nKey=new\r\nother=\xD6\xD0\xCE\xC4\r\nadded=v\r\n\r\n; about B\r\n"
              "[B]\r\nx=1\r\ny=2\r\n[C]\r\nz=3\r\n");
    EXPECT_EQ(ReadString(ini, "a", "other"), "中文");
}

TEST_F(Profile, NewFilesUseCrlfAndExistingFilesKeepTheirLineEnds) {
    WriteString(ini, "S", "k", "v");
    EXPECT_EQ(readBytes(ini), "[S]\r\nk=v\r\n");

    std::string lfFile = dir.file("unix.ini");
    writeBytes(lfFile, "[S]\nk=v\n");
    WriteString(lfFile, "S", "k2", "w");
    EXPECT_EQ(readBytes(lfFile), "[S]\nk=v\nk2=w\n");
}

TEST_F(Profile, LastLineEndingInALoneCarriageReturnKeepsItsValue) {
    writeBytes(ini, "[S]\r\nk=v\r");
    WriteString(ini, "S", "k2", "w");
    EXPECT_EQ(readBytes(ini), "[S]\r\nk=v\r\nk2=w\r\n");
    EXPECT_EQ(ReadString(ini, "S", "k"), "v");

    writeBytes(ini, "[S]\nk=v\r");
    WriteString(ini, "T", "k", "w");
    EXPECT_EQ(ReadString(ini, "S", "k"), "v");
    EXPECT_EQ(ReadString(ini, "T", "k"), "w");
}

TEST_F(Profile, DeleteKeyAndEraseSection) {
    writeBytes(ini, "[A]\r\nk=1\r\nK2=2\r\n; note\r\n[B]\r\nk=3\r\n[C]\r\nk=4\r\n");
    DeleteKey(ini, "a", "K");
    DeleteKey(ini, "a", "absent");
    DeleteKey(ini, "absent", "k");
    EXPECT_EQ(readBytes(ini), "[A]\r\nK2=2\r\n; note\r\n[B]\r\nk=3\r\n[C]\r\nk=4\r\n");
    EraseSection(ini, "b");
    EXPECT_EQ(readBytes(ini), "[A]\r\nK2=2\r\n; note\r\n[C]\r\nk=4\r\n");
}

TEST_F(Profile, StoresGbkAndSpeaksUtf8) {
    WriteString(ini, "南海医保", "句柄", "值 value");
    EXPECT_EQ(readBytes(ini), "[\xC4\xCF\xBA\xA3\xD2\xBD\xB1\xA3]\r\n\xBE\xE4\xB1\xFA=\xD6\xB5 value\r\n");
    EXPECT_EQ(ReadString(ini, "南海医保", "句柄"), "值 value");
}

TEST_F(Profile, RefusesWhatCannotBeStoredAndLeavesTheFile) {
    writeBytes(ini, "[S]\r\nk=v\r\n");
    EXPECT_THROW(WriteString(ini, "S", "k", "two\nlines"), ProfileError);
    EXPECT_THROW(WriteString(ini, "S", "a=b", "v"), ProfileError);
    EXPECT_THROW(WriteString(ini, "S]", "k", "v"), ProfileError);
    EXPECT_THROW(WriteString(ini, "S", "  ", "v"), ProfileError);
    EXPECT_THROW(WriteString(ini, "S", "k", "\xF0\x9F\x98\x80"), ProfileError);  // no GBK form
    EXPECT_EQ(readBytes(ini), "[S]\r\nk=v\r\n");
}

TEST_F(Profile, UnreadableFilesAreClearErrors) {
    std::string invalid = dir.file("invalid.ini");
    writeBytes(invalid, "[S]\r\nk=\xFF\xFF\r\n");
    EXPECT_THROW(ReadString(invalid, "S", "k"), ProfileError);
    EXPECT_THROW(WriteString(invalid, "S", "k", "v"), ProfileError);
    EXPECT_EQ(readBytes(invalid), "[S]\r\nk=\xFF\xFF\r\n");

    std::string directory = dir.file("folder.ini");
    std::filesystem::create_directory(directory);
    try {
        ReadString(directory, "S", "k");
        ADD_FAILURE() << "read a directory";
    } catch (const ProfileError& e) {
        EXPECT_NE(std::string(e.what()).find(directory), std::string::npos) << e.what();
    }
    EXPECT_THROW(WriteString(directory, "S", "k", "v"), ProfileError);
}

TEST_F(Profile, NameWithoutDirectoryLiesInTheWindowsDirectory) {
    std::string windir = dir.file("windir");  // created on first write
    const char* saved = getenv("ORIEL_WINDIR");
    std::string savedValue = saved ? saved : "";
    setenv("ORIEL_WINDIR", windir.c_str(), 1);
    EXPECT_EQ(SystemDirectory(), windir);
    EXPECT_EQ(ResolveProfilePath("diag.ini"), windir + "/diag.ini");
    EXPECT_EQ(ResolveProfilePath("./diag.ini"), "./diag.ini");
    WriteString("diag.ini", "star", "k", "v");
    EXPECT_EQ(readBytes(windir + "/diag.ini"), "[star]\r\nk=v\r\n");
    EXPECT_EQ(ReadString("diag.ini", "star", "k"), "v");
    if (saved)
        setenv("ORIEL_WINDIR", savedValue.c_str(), 1);
    else
        unsetenv("ORIEL_WINDIR");
}

TEST_F(Profile, WritesThroughSymbolicLinks) {
    std::string target = dir.file("target.ini");
    writeBytes(target, "[S]\r\n");
    std::filesystem::create_symlink(target, ini);
    WriteString(ini, "S", "k", "v");
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    EXPECT_EQ(readBytes(target), "[S]\r\nk=v\r\n");
}

TEST_F(Profile, ConcurrentWritersInTwoProcessesLoseNothing) {
    constexpr int kWrites = 60;
    writeBytes(ini, "[Shared]\r\n");
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                try {
                    WriteString(ini, "Shared", "p" + std::to_string(c) + "_" + std::to_string(i), std::to_string(i));
                } catch (...) {
                    ++failures;
                }
            }
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(ReadSection(ini, "Shared").size(), 2u * kWrites);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(ReadString(ini, "Shared", "p" + std::to_string(c) + "_" + std::to_string(i)), std::to_string(i));
    // Only the file and its lock remain: no temporary file was left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace oriel::profile
