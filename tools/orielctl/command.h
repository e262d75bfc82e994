// orielctl: one function per command, registered in main.cpp's table.
#pragma once

#include <string>
#include <vector>

namespace oriel::ctl {

using Args = std::vector<std::string>;

// A command prints its result on stdout and returns the process exit code;
// a failure is thrown as an exception and reported by main on stderr.
struct Command {
    const char* name;
    const char* usage;
    const char* help;
    int (*run)(const Args& args);
};

// Thrown for wrong usage; main prints the command's usage line.
struct UsageError {
    std::string message;
};

int scramble(const Args& args);
int unscramble(const Args& args);
int connstr(const Args& args);
int sql(const Args& args);
int registerServer(const Args& args);
int unregisterServer(const Args& args);
int call(const Args& args);
int providers(const Args& args);
int getRecords(const Args& args);

}  // namespace oriel::ctl
