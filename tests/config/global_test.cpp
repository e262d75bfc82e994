#include "server/config/global.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/automation/module.h"
#include "platform/profile/profile.h"
#include "support/temp_dir.h"

namespace oriel {
namespace {

using test::TempDir;

const std::string kDefaultConnection =
    " Provider=MSDAORA.1; Password=qx; User ID=oriel; Data Source=oriel9i; Persist Security Info=True ";

TEST(Scramble, WorkedExamplesAndLayout) {
    struct Case {
        std::string plain;
        std::string scrambled;
    } cases[] = {
        {"abc", "HJ678qrs"},
        // Ten bytes: two length digits; the decoy digits go through A twice.
        {"0123456789", "IHGWXYZabcdefGHIJKLMNOP"},
        // Bytes outside the tables pass unchanged.
        {"a;b", "HJ6;7q;r"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScrambleText(c.plain), c.scrambled) << c.plain;
        EXPECT_EQ(UnscrambleText(c.scrambled), c.plain) << c.scrambled;
    }
}

TEST(Scramble, RoundTripsAnyBytes) {
    std::mt19937 random(20240229);
    for (std::size_t length : {1, 2, 9, 10, 11, 99, 100, 101, 1000, 12345}) {
        std::string plain(length, '\0');
        for (char& c : plain) c = static_cast<char>(random() & 0xFF);
        EXPECT_EQ(UnscrambleText(ScrambleText(plain)), plain) << "length " << length;
    }
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    EXPECT_EQ(UnscrambleText(ScrambleText(everyByte)), everyByte);
}

TEST(Scramble, MalformedInputGivesEmptyOrWhatThereIs) {
    struct Case {
        std::string scrambled;
        std::string plain;
    } cases[] = {
        {"x", ""},               // first character is no digit after B
        {"H", ""},               // length of the length, but no length
        {"HX", ""},              // the length is no number
        {"G1", ""},              // a length of zero digits
        {"HJ678", ""},           // payload missing entirely
        {"HJ678qr", "ab"},       // payload cut short
        {"plain text", ""},
        {std::string("\0abc", 4), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UnscrambleText(c.scrambled), c.plain) << c.scrambled;
}

TEST(RoundDecimal, RoundsToOneDecimalWithTheSmallLift) {
    struct Case {
        double x;
        double expected;
    } cases[] = {
        {0.04, 0},   {0.05, 0.1}, {2.25, 2.3},        {-0.05, 0},     {0.04998, 0},
        {0.0499995, 0.1}, {0.15, 0.2}, {-2.25, -2.2}, {123.449, 123.4}, {-1.26, -1.3},
        {0, 0},      {7, 7},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(RoundDecimal(c.x), c.expected) << c.x;
    EXPECT_FALSE(std::signbit(RoundDecimal(-0.05)));
}

TEST(ConnectionSettings, FileNames) {
    const char* saved = getenv("ORIEL_WINDIR");
    std::string savedValue = saved ? saved : "";
    setenv("ORIEL_WINDIR", "/windir", 1);
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"conf.ini", "/windir/conf.ini"},
        {"/srv/a.b.ini", "/srv/a.ini"},  // the extension left after the cut is replaced
        {"/srv/conf.txt", "/srv/conf.ini"},
        {"self.ini", "/windir/self.ini"},  // only "Self" names the library's own file
        {"x", "/windir/.ini"},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectionSettingsPath(c.name), c.path) << c.name;
    if (saved)
        setenv("ORIEL_WINDIR", savedValue.c_str(), 1);
    else
        unsetenv("ORIEL_WINDIR");
}

TEST(ConnectionSettings, DefaultsWhenNothingIsConfigured) {
    TempDir dir;
    EXPECT_EQ(BuildConnectionString(dir.file("missing.ini")), kDefaultConnection);
    std::ofstream(dir.file("other.ini"), std::ios::binary) << "[Other Section]\r\nUser=HJ678qrs\r\n";
    EXPECT_EQ(BuildConnectionString(dir.file("other.ini")), kDefaultConnection);
}

TEST(ConnectionSettings, ReadsScrambledValuesRaw) {
    TempDir dir;
    std::string ini = dir.file("conn.ini");
    profile::WriteString(ini, "Connect Setting", "DataSource", ScrambleText("127.0.0.1:5432/ward"));
    profile::WriteString(ini, "Connect Setting", "User", "");  // empty behaves as missing
    profile::WriteString(ini, "Connect Setting", "Password", ScrambleText("p;w d"));
    EXPECT_EQ(BuildConnectionString(ini),
              " Provider=MSDAORA.1; Password=p;w d; User ID=oriel; Data Source=127.0.0.1:5432/ward;"
              " Persist Security Info=True ");
}

TEST(ConnectionSettings, ScramblesTheAnsiBytesOfChineseValues) {
    TempDir dir;
    std::string ini = dir.file("conn.ini");
    // "病区" is four GBK bytes; the stored form counts those bytes.
    std::string gbkUser = "\xB2\xA1\xC7\xF8";
    std::string scrambled = ScrambleText(gbkUser);
    EXPECT_EQ(scrambled.substr(0, 2), "HK");  // m = 1, n = 4
    std::ofstream(ini, std::ios::binary) << "[Connect Setting]\r\nUser=" << scrambled << "\r\n";
    EXPECT_EQ(BuildConnectionString(ini),
              " Provider=MSDAORA.1; Password=qx; User ID=病区; Data Source=oriel9i; Persist Security Info=True ");
    // A malformed value whose payload ends inside a character ("c" and the
    // first byte of "病") keeps the whole part.
    std::ofstream(ini, std::ios::binary) << "[Connect Setting]\r\nUser=HIqrs\xB2\xA1\r\n";
    EXPECT_EQ(UnscrambleText("HIqrs\xB2\xA1"), "c\xB2");
    EXPECT_EQ(BuildConnectionString(ini),
              " Provider=MSDAORA.1; Password=qx; User ID=c; Data Source=oriel9i; Persist Security Info=True ");
}

TEST(ConnectionSettings, SelfIniLiesBesideTheModule) {
    std::string self = ConnectionSettingsPath("Self.ini");
    EXPECT_EQ(self, ChangeFileExt(std::filesystem::canonical("/proc/self/exe").string(), ".ini"));
    std::filesystem::remove(self);
    EXPECT_EQ(BuildConnectionString("Self.ini"), kDefaultConnection);
    profile::WriteString(self, "Connect Setting", "User", ScrambleText("ward_user"));
    std::string built = BuildConnectionString("Self.ini");
    std::filesystem::remove(self);
    std::filesystem::remove(self + ".lock");
    EXPECT_EQ(built,
              " Provider=MSDAORA.1; Password=qx; User ID=ward_user; Data Source=oriel9i; Persist Security Info=True ");
}

TEST(ModulePath, NamesTheSharedObjectThatHoldsTheCode) {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    std::string path = ModulePath(dlsym(libc, "printf"));
    dlclose(libc);
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(std::filesystem::path(path).filename(), "libc.so.6");
    EXPECT_EQ(ChangeFileExt("/srv/lib/OrielPublic.so", ".ini"), "/srv/lib/OrielPublic.ini");
    EXPECT_EQ(ChangeFileExt("/srv/lib.d/OrielPublic", ".ini"), "/srv/lib.d/OrielPublic.ini");
}

}  // namespace
}  // namespace oriel
