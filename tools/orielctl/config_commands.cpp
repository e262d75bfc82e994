// Commands about the connection settings: the scrambled form and the
// connection string an ini file gives.
#include <cstdio>

#include "server/config/global.h"
#include "tools/orielctl/command.h"

namespace oriel::ctl {

int scramble(const Args& args) {
    if (args.size() != 1) throw UsageError{"scramble takes one TEXT"};
    std::printf("%s\n", ScrambleText(args[0]).c_str());
    return 0;
}

int unscramble(const Args& args) {
    if (args.size() != 1) throw UsageError{"unscramble takes one TEXT"};
    std::string plain = UnscrambleText(args[0]);
    if (plain.empty()) {
        std::fprintf(stderr, "orielctl: '%s' is not in the scrambled form\n", args[0].c_str());
        return 1;
    }
    std::printf("%s\n", plain.c_str());
    return 0;
}

int connstr(const Args& args) {
    if (args.size() > 1) throw UsageError{"connstr takes at most one INIFILE"};
    // Without a file: this program's own "Self.ini", which normally does not
    // exist, so the built-in defaults apply.
    std::printf("%s\n", BuildConnectionString(args.empty() ? "Self.ini" : args[0]).c_str());
    return 0;
}

}  // namespace oriel::ctl
