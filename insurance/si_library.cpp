// LoadSiLibrary: makes sure this process has the bureau's library loaded and
// initialised, and says under which handle.
//
// The handle file beside the server library is shared by every process that
// loads it from there, but a handle is only good in the process that made it.
// So the value in the file is compared with this process's runner: when it
// names that runner, still alive, and the library there has INIT, it was
// initialised by this process and is used as it is. Any other value (another
// process's load, a runner that has ended, a value left from an earlier run)
// means loading afresh: a new runner, its handle written to the file, the
// load logged. A load whose INIT fails is not kept: the runner is ended and 0
// written, so the next call loads and initialises again instead of using a
// library that never initialised.
#include "insurance/si_library.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "insurance/runner/si_channel.h"
#include "insurance/si_log.h"
#include "platform/automation/module.h"
#include "platform/profile/profile.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

struct LoadedLibrary {
    std::mutex lock;
    std::unique_ptr<SiRunner> runner;
};

// Lives as long as the process: a caller may still hold it while the
// process ends. The runner ends with its server's end of the channel.
LoadedLibrary& Loaded() {
    static LoadedLibrary* loaded = new LoadedLibrary;
    return *loaded;
}

std::string libraryPath() { return ModulePath(reinterpret_cast<const void*>(&LoadSiLibrary)); }

std::string libraryFolder() {
    const std::string path = libraryPath();
    return path.substr(0, path.find_last_of('/'));
}

std::string handleFilePath() { return ChangeFileExt(libraryPath(), ".ini"); }

bool hasKey(const std::string& ini, const char* section, const char* key) {
    for (const std::string& name : profile::ReadSection(ini, section))
        if (text::EqualsIgnoringAsciiCase(TrimBlanksAndControls(name), key)) return true;
    return false;
}

// An integer value as the profile functions read one: an optional sign and
// the digits that follow; `fallback` when there are none.
std::int64_t readInteger(const std::string& ini, const char* section, const char* key, std::int64_t fallback) {
    const std::string value(TrimBlanksAndControls(profile::ReadString(ini, section, key, "")));
    std::int64_t number = 0;
    const char* first = value.data() + (value.starts_with('+') ? 1 : 0);
    auto [end, error] = std::from_chars(first, value.data() + value.size(), number);
    if (error != std::errc() || end == first) return fallback;
    return number;
}

void writeHandle(const std::string& ini, std::int64_t handle) {
    profile::WriteString(ini, kSiHandleSection, kSiHandleKey, std::to_string(handle));
}

// orielsirunner beside the server library, else the program ORIEL_SI_RUNNER names.
std::string runnerPath() {
    const std::string beside = libraryFolder() + "/" + kSiRunnerProgram;
    if (access(beside.c_str(), X_OK) == 0) return beside;
    const char* named = std::getenv(kSiRunnerVariable);
    if (named && *named) return named;
    throw SiRunnerFailure(std::string("the bureau runner ") + kSiRunnerProgram + " is not beside the server library (" +
                          libraryFolder() + ") and " + kSiRunnerVariable + " names none");
}

// INIT's text for the log: GBK, what is no GBK becomes "?".
std::string initText(const std::string& gbk) {
    std::string utf8;
    std::string_view rest = gbk;
    while (!rest.empty()) {
        try {
            utf8 += text::GbkToUtf8(rest);
            break;
        } catch (const text::EncodingError& e) {
            const std::size_t at = std::min(e.offset(), rest.size());
            utf8 += text::GbkToUtf8(rest.substr(0, at));
            utf8 += '?';
            rest.remove_prefix(std::min(at + 1, rest.size()));
        }
    }
    return utf8;
}

}  // namespace

std::unique_lock<std::mutex> LockSiLibrary() { return std::unique_lock<std::mutex>(Loaded().lock); }

std::chrono::milliseconds SiTimeout() {
    const std::int64_t seconds = readInteger(handleFilePath(), kSiRunnerSection, kSiTimeoutKey, 0);
    if (seconds <= 0 || seconds > 24 * 3600) return kSiDefaultTimeout;
    return std::chrono::seconds(seconds);
}

std::string SiHandleTag(std::int64_t handle) { return "[NhHandle=" + std::to_string(handle) + "]"; }

void LogSiFailure(const std::string& entry) {
    try {
        WriteSiLog(libraryFolder() + "/" + kSiLogFile, SiDateTimeText() + entry, kSiLogLimit);
    } catch (...) {
        // The log never changes a call's outcome.
    }
}

SiRunner* SiModule(std::int64_t handle) {
    std::unique_ptr<SiRunner>& runner = Loaded().runner;
    if (handle == 0 || !runner) return nullptr;
    if (!runner->alive()) {
        runner.reset();
        return nullptr;
    }
    return runner->handle() == handle ? runner.get() : nullptr;
}

void DropSiModule() { Loaded().runner.reset(); }

std::int64_t LoadSiLibrary() {
    const std::string ini = handleFilePath();
    if (!hasKey(ini, kSiHandleSection, kSiHandleKey)) writeHandle(ini, 0);
    const std::int64_t stored = readInteger(ini, kSiHandleSection, kSiHandleKey, 0);

    // Loaded and initialised by this process: used as it is, INIT not again.
    if (SiRunner* module = SiModule(stored); module && module->exportsInit()) return stored;

    // Otherwise a load of our own, in a new runner.
    DropSiModule();
    const std::chrono::milliseconds timeout = SiTimeout();
    std::unique_ptr<SiRunner> runner = SiRunner::Start(runnerPath(), timeout);
    if (!runner->loaded()) {
        std::fprintf(stderr, "OrielPublic: %s: %s\n", si::kLibraryName, runner->loadError().c_str());
        LogSiFailure("-- 启动南海社保Dll出错。LoadLibrary Failed");
        return 0;
    }
    Loaded().runner = std::move(runner);
    SiRunner& module = *Loaded().runner;
    const std::int64_t handle = module.handle();
    writeHandle(ini, handle);
    LogSiFailure("-- 启动南海社保Dll成功" + SiHandleTag(handle));

    if (!module.exportsInit()) {
        LogSiFailure("-- 读取INIT接口出错。");
        return 0;
    }
    std::string explanation, failure;
    try {
        const SiAnswer answer = module.Init(timeout);
        if (answer.result == -1) {
            explanation = initText(answer.text);
            failure = "Operation aborted";
        }
    } catch (const std::exception& e) {  // the runner failed inside INIT
        failure = e.what();
    }
    if (!failure.empty()) {
        LogSiFailure("-- 初始化南海社保接口出错。" + explanation + failure);
        DropSiModule();
        writeHandle(ini, 0);
        return 0;
    }
    return handle;
}

}  // namespace oriel
