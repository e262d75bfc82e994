/*
 * Runs the bureau library in a child process and talks to it over a Unix socket pair. Start spawns
 * the runner with its end of the pair as descriptor 3 or 4 and waits for a load report. Init and
 * BusinessHandle then go through call, which sends one frame and reads one answer under a single
 * deadline. Any timeout, malformed frame or lost channel kills and reaps the process through end,
 * and every later call then throws.
 */
#include "insurance/si_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "insurance/runner/si_channel.h"

extern char** environ;

namespace oriel {
namespace {

using Clock = std::chrono::steady_clock;

std::string systemMessage(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

// 60000 ms gives "60 seconds", 1000 gives "1 second", and 1500 gives "1500 ms".
std::string timeoutText(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    if (ms % 1000 != 0) return std::to_string(ms) + " ms";
    return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

// What is left of the time until `deadline`, for poll.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline that has passed gives 0, which callers treat as timed out; the upper clamp keeps
    // the count within poll's int.
    return left <= 0 ? 0 : left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

}  // namespace

std::unique_ptr<SiRunner> SiRunner::Start(const std::string& executable, std::chrono::milliseconds timeout) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw SiRunnerFailure("cannot open a channel to the bureau runner: " + systemMessage(errno));

    // The runner's end becomes a descriptor that survives exec (dup2 clears
    // close-on-exec; a descriptor duplicated onto itself would keep it).
    const int runnerEnd = ends[1] == 3 ? 4 : 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], runnerEnd);
    // The server's threads may block or ignore signals (SIGPIPE, the host's
    // stop signals); the runner starts with the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // SIGKILL and SIGSTOP leave the set because their actions cannot be changed; the empty mask
    // means the runner blocks nothing.
    sigset_t none, every;
    sigemptyset(&none);
    sigfillset(&every);
    sigdelset(&every, SIGKILL);
    sigdelset(&every, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = executable, channelNumber = std::to_string(runnerEnd);
    char* argv[] = {program.data(), channelNumber.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The server's copy of the runner's end is closed here, so that when the runner exits recv
    // sees end of stream instead of waiting out the timeout.
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        throw SiRunnerFailure("cannot start the bureau runner " + executable + ": " + systemMessage(spawned));
    }
    // Non-blocking, so send and receive can poll with what is left of the deadline rather than
    // stay blocked in the system call.
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    std::unique_ptr<SiRunner> runner(new SiRunner(pid, ends[0]));

    const std::string payload = runner->receive(Clock::now() + timeout, timeout);
    si::FrameReader frame(payload);
    switch (frame.kind()) {
        case si::kLoaded: {
            const auto handle = frame.number<std::uint64_t>();
            const auto exports = frame.number<std::uint8_t>();
            // A handle of 0 is refused because 0 means no load, both in the handle file and in
            // SiModule.
            if (frame.malformed() || handle == 0) runner->fail("the bureau runner sent a malformed answer");
            runner->loaded_ = true;
            runner->handle_ = static_cast<std::int64_t>(handle);
            runner->exportsInit_ = exports & si::kExportsInit;
            runner->exportsBusinessHandle_ = exports & si::kExportsBusinessHandle;
            break;
        }
        case si::kLoadFailed:
            runner->loadError_ = std::string(frame.rest());
            runner->end();  // it ends by itself after saying so
            break;
        default:
            runner->fail("the bureau runner sent a malformed answer");
    }
    return runner;
}

SiRunner::~SiRunner() { end(); }

bool SiRunner::alive() {
    if (ended_) return false;
    int status = 0;
    // waitpid with WNOHANG returns the pid only once the process has ended; 0, or an error, counts
    // as still running.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // Setting ended_ here keeps end from sending SIGKILL to a pid that has already been reaped.
    ended_ = true;
    status_ = status;
    close(channel_);
    return false;
}

SiAnswer SiRunner::Init(std::chrono::milliseconds timeout) {
    return call(si::FrameWriter(si::kInit).done(), timeout,
                "SiInterface.so wrote past the end of its " + std::to_string(si::kInitBufferSize) +
                    "-byte INIT buffer");
}

SiAnswer SiRunner::BusinessHandle(std::string_view request, std::int32_t size, std::chrono::milliseconds timeout) {
    return call(si::FrameWriter(si::kBusinessHandle).number(static_cast<std::uint32_t>(size)).text(request).done(),
                timeout, "SiInterface.so wrote past the end of its " + std::to_string(size) + "-byte reply buffer");
}

SiAnswer SiRunner::call(const std::string& frame, std::chrono::milliseconds timeout,
                        const std::string& overrunMessage) {
    if (ended_) throw SiRunnerFailure("the bureau runner has ended");
    // One deadline covers both sending the frame and reading the answer, so the whole call takes
    // at most timeout.
    const auto deadline = Clock::now() + timeout;
    send(frame, deadline, timeout);
    const std::string payload = receive(deadline, timeout);
    si::FrameReader reader(payload);
    const si::FrameKind kind = reader.kind();
    if (kind == si::kOverrun) fail(overrunMessage);
    if (kind == si::kNoBuffer) fail("the bureau runner has no memory for the buffer");
    SiAnswer answer;
    answer.result = reader.number<std::int32_t>();
    if (kind != si::kAnswer || reader.malformed()) fail("the bureau runner sent a malformed answer");
    answer.text = std::string(reader.rest());
    return answer;
}

void SiRunner::send(const std::string& frame, Clock::time_point deadline, std::chrono::milliseconds timeout) {
    std::size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE to
        // the server.
        ssize_t n = ::send(channel_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{channel_, POLLOUT, 0};
            const int left = remainingMs(deadline);
            // A full socket is waited on with poll; once the deadline passes, fail kills the
            // runner, so a library that stops reading cannot hold the server.
            if (left == 0 || poll(&ready, 1, left) == 0) fail("SiInterface.so did not answer within " + timeoutText(timeout));
            continue;
        }
        // Any other error, or a send of 0 bytes, means the channel is gone; the runner's wait
        // status then says why.
        const int status = end();  // the runner has gone
        throw SiRunnerFailure(exitReason(status));
    }
}

std::string SiRunner::receive(Clock::time_point deadline, std::chrono::milliseconds timeout) {
    std::string bytes;
    // A frame is a four-byte length in host byte order followed by that many payload bytes. wanted
    // first covers the length alone and then grows by it, so a length of 9 makes wanted 13.
    std::size_t wanted = 4;
    bool haveLength = false;
    char chunk[65536];
    while (bytes.size() < wanted) {
        // recv asks for no more than the frame still needs, so the bytes of a following frame stay
        // in the socket.
        ssize_t n = recv(channel_, chunk, std::min(sizeof chunk, wanted - bytes.size()), 0);
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
            if (!haveLength && bytes.size() == 4) {
                std::uint32_t length = 0;
                std::memcpy(&length, bytes.data(), 4);
                if (length == 0 || length > si::kMaxFrame) fail("the bureau runner sent a malformed answer");
                wanted += length;
                haveLength = true;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{channel_, POLLIN, 0};
            const int left = remainingMs(deadline);
            if (left == 0 || poll(&ready, 1, left) == 0) fail("SiInterface.so did not answer within " + timeoutText(timeout));
            continue;
        }
        const int status = end();  // end of the channel: the runner has gone
        throw SiRunnerFailure(exitReason(status));
    }
    return bytes.substr(4);
}

void SiRunner::fail(const std::string& reason) {
    end();
    throw SiRunnerFailure(reason);
}

// Only the first call does the work: it closes the channel, kills and reaps the process, and keeps
// its wait status. Later calls return that stored status.
int SiRunner::end() {
    if (!ended_) {
        ended_ = true;
        close(channel_);
        kill(pid_, SIGKILL);  // no effect on a process that has already ended
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return status_;
}

std::string SiRunner::exitReason(int status) {
    // A death by signal is reported with its number and, where sigdescr_np knows it, its
    // description, for example signal 11 (Segmentation fault).
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigdescr_np(signal);
        return "SiInterface.so crashed: signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "SiInterface.so ended the bureau runner with exit code " + std::to_string(WEXITSTATUS(status));
    return "the bureau runner has ended";
}

}  // namespace oriel
