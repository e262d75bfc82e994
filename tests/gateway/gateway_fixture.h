// The bureau's side of the gateway tests: which SiInterface.so the runner
// loads (by LD_LIBRARY_PATH, read when a runner starts), the stand-in's state
// and fault switches (bureauctl on a state folder of this test program), and
// the error log beside a library copy.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/text/encoding.h"
#include "support/temp_dir.h"

namespace oriel::test {

inline const std::string kLoaded = "-- 启动南海社保Dll成功";
inline const std::string kNoBusinessHandle = "读取BUSINESS_HANDLE接口出错。";
inline const std::string kCallFailed = "调用南海社保Dll过程出错:";

// The folder of one of our own small libraries (lacks_init,
// lacks_business_handle, echo).
inline std::string FixtureLibrary(const std::string& name) { return std::string(SI_FIXTURES_DIR) + "/" + name; }

// The folder runners started from now on load SiInterface.so from.
inline void UseLibraryIn(const std::string& folder) { setenv("LD_LIBRARY_PATH", folder.c_str(), 1); }

// The stand-in's state folder for this test program, made on first use and
// named in ORIEL_BUREAU_HOME for the runners and bureauctl.
inline const std::string& BureauHome() {
    static TempDir home;
    static bool named = (setenv("ORIEL_BUREAU_HOME", home.path().c_str(), 1), true);
    (void)named;
    return home.path();
}

// Runs bureauctl with `args`; its output (UTF-8).
inline std::string Bureauctl(const std::vector<std::string>& args) {
    BureauHome();
    std::string command = BUREAUCTL_PATH;
    for (const std::string& a : args) command += " '" + a + "'";
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char chunk[4096];
    while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << ": " << output;
    return output;
}

// The stand-in in place with every fault off.
inline void UseBureau() {
    BureauHome();
    UseLibraryIn(BUREAU_LIBRARY_DIR);
    Bureauctl({"reset"});
}

inline std::string SiLogPath(const std::string& folder) { return folder + "/南海医保调用出错日志.txt"; }

// The entries of the error log beside the library in `folder`, each without
// its date-time text; every line must be GBK, end in CR LF and begin with the
// date and time as "yyyy-mm-dd hh:nn:ss".
inline std::vector<std::string> SiLogEntries(const std::string& folder, std::size_t skipBytes = 0) {
    const std::string text = oriel::text::GbkToUtf8(readBytes(SiLogPath(folder)).substr(skipBytes));
    static const std::regex dateTime(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a log line without CR LF: " << text.substr(start);
            break;
        }
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_TRUE(line.size() >= 19 && std::regex_match(line.substr(0, 19), dateTime)) << line;
        entries.push_back(line.size() >= 19 ? line.substr(19) : line);
        start = end + 2;
    }
    return entries;
}

}  // namespace oriel::test
