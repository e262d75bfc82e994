// Commands about the connection settings: the scrambled form and the
// connection string an ini file gives.
//
// The server scrambles the ANSI (GBK) bytes of a value and reads back GBK, so
// the tool does the same: a non-ASCII user name scrambled here unscrambles in
// the server as the same characters.
#include <cstdio>
#include <filesystem>

#include "platform/text/encoding.h"
#include "server/config/global.h"
#include "tools/orielctl/command.h"

namespace oriel::ctl {

int scramble(const Args& args) {
    if (args.size() != 1) throw UsageError{"scramble takes one TEXT"};
    std::printf("%s\n", ScrambleText(text::Utf8ToGbk(args[0])).c_str());
    return 0;
}

int unscramble(const Args& args) {
    if (args.size() != 1) throw UsageError{"unscramble takes one TEXT"};
    std::string plain = UnscrambleText(args[0]);
    if (plain.empty()) {
        std::fprintf(stderr, "orielctl: '%s' is not in the scrambled form\n", args[0].c_str());
        return 1;
    }
    std::printf("%s\n", text::GbkToUtf8(plain).c_str());
    return 0;
}

int connstr(const Args& args) {
    if (args.size() > 1) throw UsageError{"connstr takes at most one INIFILE"};
    // Without a file: this program's own "Self.ini", which normally does not
    // exist, so the built-in defaults apply.
    if (args.empty()) {
        std::printf("%s\n", BuildConnectionString("Self.ini").c_str());
        return 0;
    }
    // A file is a path as the shell gives it, relative to the current folder
    // (the server resolves a bare name in the system directory instead).
    std::filesystem::path file = std::filesystem::absolute(args[0]);
    if (!std::filesystem::is_regular_file(file)) {
        std::fprintf(stderr, "orielctl: no such file: %s\n", args[0].c_str());
        return 1;
    }
    std::printf("%s\n", BuildConnectionString(file.string()).c_str());
    return 0;
}

}  // namespace oriel::ctl
