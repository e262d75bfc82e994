// The server's side of one bureau runner: the process orielsirunner that
// loads SiInterface.so and calls its entry points for us (the runner's own
// comment says why it is a process of its own). Whatever goes wrong in there
// (the library crashes, hangs past the timeout or writes past its buffer, the
// runner cannot be started or talks nonsense) is an SiRunnerFailure, and the
// runner is gone afterwards: the next load starts a new one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/automation/errors.h"

namespace oriel {

class SiRunnerFailure : public Error {
public:
    using Error::Error;
};

// What an entry point returned: its result and the text it wrote into its
// buffer up to the first zero byte, as GBK bytes.
struct SiAnswer {
    std::int32_t result = 0;
    std::string text;
};

class SiRunner {
public:
    // Starts `executable` and waits up to `timeout` for it to report how
    // loading the library went.
    static std::unique_ptr<SiRunner> Start(const std::string& executable, std::chrono::milliseconds timeout);
    // Ends the process if it still runs.
    ~SiRunner();
    SiRunner(const SiRunner&) = delete;
    SiRunner& operator=(const SiRunner&) = delete;

    // Whether the loader found and loaded the library; if not, why.
    bool loaded() const { return loaded_; }
    const std::string& loadError() const { return loadError_; }
    // What identifies this load: the runner's dlopen handle (0 when not loaded).
    std::int64_t handle() const { return handle_; }
    bool exportsInit() const { return exportsInit_; }
    bool exportsBusinessHandle() const { return exportsBusinessHandle_; }
    // Whether the process still runs (it may have ended between calls).
    bool alive();

    // INIT with its 500-byte buffer.
    SiAnswer Init(std::chrono::milliseconds timeout);
    // BUSINESS_HANDLE with the request (GBK) and a reply buffer of `size` bytes.
    SiAnswer BusinessHandle(std::string_view request, std::int32_t size, std::chrono::milliseconds timeout);

private:
    SiRunner(pid_t pid, int channel) : pid_(pid), channel_(channel) {}
    SiAnswer call(const std::string& frame, std::chrono::milliseconds timeout, const std::string& overrunMessage);
    std::string receive(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds timeout);
    void send(const std::string& frame, std::chrono::steady_clock::time_point deadline,
              std::chrono::milliseconds timeout);
    // Ends the process and reports `reason`.
    [[noreturn]] void fail(const std::string& reason);
    // Ends the process (if it runs) and reaps it; its wait status.
    int end();
    // Why the process ended by itself, from its wait status.
    static std::string exitReason(int status);

    pid_t pid_;
    int channel_;
    bool ended_ = false;
    int status_ = 0;
    bool loaded_ = false;
    std::string loadError_;
    std::int64_t handle_ = 0;
    bool exportsInit_ = false;
    bool exportsBusinessHandle_ = false;
};

}  // namespace oriel
