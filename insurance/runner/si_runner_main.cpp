// orielsirunner: holds the bureau's interface library SiInterface.so for one
// server library loaded in one process, so that what the vendor's code does
// (hang, crash, write past its buffer) happens here and not in the server.
//
// Started by the server library (insurance/si_runner.cpp) with the number of
// its end of a socket pair as the only argument. It loads SiInterface.so by
// name, in the loader's usual search order (LD_LIBRARY_PATH is inherited),
// tells the server how the load went, then answers INIT and BUSINESS_HANDLE
// calls one at a time (si_channel.h) until the server closes its end.
//
// Each call gets a buffer of its size plus the zero byte, zeroed, followed by
// slack filled with a canary and then an inaccessible page, with another
// inaccessible page in front. A library that overwrites the zero byte after
// the buffer or the canary, or touches a guard page, has overrun it: the
// answer is kOverrun and the server ends this process.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "insurance/runner/si_channel.h"

namespace {

using namespace oriel::si;

using InitEntry = std::int32_t (*)(char* buffer);
using BusinessHandleEntry = std::int32_t (*)(const char* request, char* reply);

int channel = -1;

bool writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(channel, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = recv(channel, into + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The next frame's bytes after its length; false when the server has gone
// or sent something that is no frame.
bool readFrame(std::string& payload) {
    std::uint32_t length = 0;
    if (!readAll(reinterpret_cast<char*>(&length), sizeof length) || length == 0 || length > kMaxFrame) return false;
    payload.resize(length);
    return readAll(payload.data(), length);
}

// ---- the guarded buffer ----

constexpr std::uint8_t kCanary[] = {0xA5, 0x5A, 0xC3, 0x3C};
constexpr std::size_t kMinSlack = 4096;

// Where a fault means an overrun, and the frame that says so; read by the
// fault handler, so set before the library is called.
char* volatile guardFront = nullptr;
char* volatile guardBack = nullptr;
std::size_t pageSize = 4096;
std::string overrunFrame;

class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size) : size_(size) {
        const std::size_t body = (size + 1 + kMinSlack + pageSize - 1) / pageSize * pageSize;
        mappedSize_ = body + 2 * pageSize;
        void* map = mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            map_ = nullptr;
            return;
        }
        map_ = static_cast<char*>(map);
        mprotect(map_, pageSize, PROT_NONE);
        mprotect(map_ + pageSize + body, pageSize, PROT_NONE);
        data_ = map_ + pageSize;
        slackEnd_ = data_ + body;
        // Anonymous memory starts zeroed: the buffer and its zero byte are ready.
        for (char* p = data_ + size + 1; p < slackEnd_; ++p)
            *p = static_cast<char>(kCanary[static_cast<std::size_t>(p - data_) % sizeof kCanary]);
        guardFront = map_;
        guardBack = slackEnd_;
    }
    ~GuardedBuffer() {
        guardFront = nullptr;
        guardBack = nullptr;
        if (map_) munmap(map_, mappedSize_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    char* data() const { return data_; }
    bool usable() const { return map_ != nullptr; }

    bool overrun() const {
        if (data_[size_] != 0) return true;
        for (const char* p = data_ + size_ + 1; p < slackEnd_; ++p)
            if (*p != static_cast<char>(kCanary[static_cast<std::size_t>(p - data_) % sizeof kCanary])) return true;
        return false;
    }
    // The text up to the first zero byte; all of the buffer when it has none
    // (the zero byte after it ends it).
    std::string_view text() const { return {data_, strnlen(data_, size_)}; }

private:
    std::size_t size_;
    std::size_t mappedSize_ = 0;
    char* map_ = nullptr;
    char* data_ = nullptr;
    char* slackEnd_ = nullptr;
};

bool inGuardPage(const void* address) {
    const char* a = static_cast<const char*>(address);
    const char* front = guardFront;
    const char* back = guardBack;
    return (front && a >= front && a < front + pageSize) || (back && a >= back && a < back + pageSize);
}

// A fault on a guard page is an overrun: say so and end. Any other fault is
// the library's crash: raised again with the default action, it ends the
// process with that signal once this handler returns.
void onFault(int signal, siginfo_t* info, void*) {
    if (info && info->si_code > 0 && inGuardPage(info->si_addr) && !overrunFrame.empty()) {
        ssize_t ignored = send(channel, overrunFrame.data(), overrunFrame.size(), MSG_NOSIGNAL);
        (void)ignored;
        _exit(0);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void watchFaults() {
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

// While the library runs (or hangs), nobody reads the channel; this thread
// ends the process when the server's end closes, so a runner never outlives
// its server.
void endWithTheServer() {
    std::thread([] {
        pollfd watch{channel, POLLRDHUP, 0};
        for (;;) {
            if (poll(&watch, 1, -1) < 0) {
                if (errno == EINTR) continue;
                _exit(0);
            }
            if (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) _exit(0);
        }
    }).detach();
}

// Only the channel and the standard streams stay open: whatever else the
// server's process had open is not the library's business.
void closeOtherDescriptors() {
    for (int fd = 3; fd < channel; ++fd) close(fd);
    close_range(static_cast<unsigned>(channel) + 1, ~0u, 0);
}

std::string answer(std::int32_t result, std::string_view text) {
    return FrameWriter(kAnswer).number(result).text(text).done();
}

// One call with a fresh guarded buffer of `size` bytes.
template <typename Call>
std::string callGuarded(std::size_t size, Call&& call) {
    GuardedBuffer buffer(size);
    if (!buffer.usable()) return FrameWriter(kNoBuffer).done();
    const std::int32_t result = call(buffer.data());
    if (buffer.overrun()) return FrameWriter(kOverrun).done();
    return answer(result, buffer.text());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    channel = std::atoi(argv[1]);
    if (channel < 3 || fcntl(channel, F_GETFD) < 0) return 2;
    closeOtherDescriptors();
    pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    overrunFrame = FrameWriter(kOverrun).done();
    endWithTheServer();
    watchFaults();

    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        writeAll(FrameWriter(kLoadFailed).text(why ? why : "").done());
        return 0;
    }
    auto init = reinterpret_cast<InitEntry>(dlsym(library, "INIT"));
    auto businessHandle = reinterpret_cast<BusinessHandleEntry>(dlsym(library, "BUSINESS_HANDLE"));
    const std::uint8_t exports = (init ? kExportsInit : 0) | (businessHandle ? kExportsBusinessHandle : 0);
    if (!writeAll(FrameWriter(kLoaded).number(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(library)))
                      .number(exports)
                      .done()))
        return 0;

    std::string payload;
    while (readFrame(payload)) {
        oriel::si::FrameReader frame(payload);
        std::string reply;
        switch (frame.kind()) {
            case kInit:
                if (!init) return 3;
                reply = callGuarded(kInitBufferSize, [&](char* buffer) { return init(buffer); });
                break;
            case kBusinessHandle: {
                const auto size = frame.number<std::uint32_t>();
                if (frame.malformed() || !businessHandle || size < 1 ||
                    size > static_cast<std::uint32_t>(kMaxReplySize))
                    return 3;
                const std::string request(frame.rest());  // with its zero byte
                reply = callGuarded(size, [&](char* buffer) { return businessHandle(request.c_str(), buffer); });
                break;
            }
            default:
                return 3;
        }
        if (!writeAll(reply)) return 0;
    }
    return 0;
}
