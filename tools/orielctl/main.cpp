// orielctl: the command-line client and admin tool of the ward server.
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/orielctl/command.h"

namespace oriel::ctl {
namespace {

const Command commands[] = {
    {"scramble", "scramble TEXT", "print TEXT in the scrambled form of the ini file", scramble},
    {"unscramble", "unscramble TEXT", "print the plain text of a scrambled value", unscramble},
    {"connstr", "connstr [INIFILE]",
     "print the connection string INIFILE gives (a path, relative to the current folder; without it, the defaults)",
     connstr},
    {"sql", "sql [--packet] \"STATEMENT\"",
     "run one statement on the database (ORIEL_CONNECTION, else the defaults: service oriel9i); print the "
     "column names and the rows tab-separated, or the affected row count; --packet prints the data packet",
     sql},
    {"register", "register [LIBRARY]", "register the server library (default: this build's OrielPublic.so)",
     registerServer},
    {"unregister", "unregister [LIBRARY]", "remove the server library's registration", unregisterServer},
    {"providers", "providers [--url URL [--token T]]", "list the published providers of a server object", providers},
    {"call", "call [--url URL [--token T]] METHOD ARG...",
     "call a method of a server object (in this process through the registry, or through the host at URL); "
     "ARGs are JSON or plain text; prints every parameter after the call and the HRESULT",
     call},
    {"get-records", "get-records [--url URL [--token T]] PROVIDER [PARAM=VALUE...]",
     "print the data packet a provider gives for the parameters", getRecords},
};

void usage(FILE* out) {
    std::fprintf(out, "usage: orielctl COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& c : commands) std::fprintf(out, "  %-28s %s\n", c.usage, c.help);
}

}  // namespace
}  // namespace oriel::ctl

int main(int argc, char** argv) {
    using namespace oriel::ctl;
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const auto& c : commands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        try {
            return c.run(Args(argv + 2, argv + argc));
        } catch (const UsageError& e) {
            std::fprintf(stderr, "orielctl: %s\nusage: orielctl %s\n", e.message.c_str(), c.usage);
            return 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orielctl %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "orielctl: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
}
