// The bureau's library as this process has loaded it: one runner process
// (si_runner.h) per loaded server library, shared by every server object of
// the process, its calls one at a time.
//
// Beside the server library:
//   OrielPublic.ini, section "NhDllHandle", key "Handle": what identifies the
//     load, as a decimal integer (the runner's dlopen handle); 0 when none.
//     The file is shared by every process that loads the server library from
//     this folder, so a value is trusted only when it is this process's live
//     runner; any other value is stale and the library is loaded afresh.
//   OrielPublic.ini, section "NhDllRunner", key "Timeout": seconds the library
//     may take to load, to initialise or to answer one call (default 60).
//   orielsirunner: the runner program; where it is not beside the library,
//     the environment variable ORIEL_SI_RUNNER names it.
//   南海医保调用出错日志.txt: the bureau error log (si_log.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "insurance/si_runner.h"

namespace oriel {

inline constexpr const char* kSiHandleSection = "NhDllHandle";
inline constexpr const char* kSiHandleKey = "Handle";
inline constexpr const char* kSiRunnerSection = "NhDllRunner";
inline constexpr const char* kSiTimeoutKey = "Timeout";
inline constexpr std::chrono::seconds kSiDefaultTimeout{60};
inline constexpr const char* kSiRunnerProgram = "orielsirunner";
inline constexpr const char* kSiRunnerVariable = "ORIEL_SI_RUNNER";

// Holds the library for one caller: loading it and calling into it happen
// under this lock only.
std::unique_lock<std::mutex> LockSiLibrary();

// The handle of the loaded and initialised library, loading and initialising
// it first when the handle file names no live load of this process; 0 when
// it cannot be loaded or initialised (the reason is in the log). A failure to
// read or write the handle file, or to start the runner, is thrown.
// The caller holds LockSiLibrary().
std::int64_t LoadSiLibrary();

// The runner that holds the load `handle` of this process; nullptr for 0 or
// a value that is no live load of this process. The caller holds the lock.
SiRunner* SiModule(std::int64_t handle);

// Forgets the runner after a failed call (it has ended): the next
// LoadSiLibrary loads afresh. The caller holds the lock.
void DropSiModule();

// The seconds each step in the runner may take (the ini's Timeout).
std::chrono::milliseconds SiTimeout();

// Appends "<date and time><entry>" to the bureau error log beside the library.
void LogSiFailure(const std::string& entry);

// "[NhHandle=<handle>]"
std::string SiHandleTag(std::int64_t handle);

}  // namespace oriel
