// si_caller: loads the bureau's library the way the server's runner does, by
// name ("SiInterface.so", found through LD_LIBRARY_PATH), and calls its entry
// points on request, so that each test drives a real, separate process that
// may hang or die. Protocol on stdin/stdout, binary:
//   'I'                       -> INIT: int32 result, uint32 n, n bytes of the buffer up to its zero byte
//   'B' uint32 n, n bytes     -> BUSINESS_HANDLE: int32 result, uint32 n, the reply buffer's first n bytes
// The reply buffer is 1 MiB filled with 0xEE beforehand; what comes back runs
// to the last byte the library changed, zero bytes included, so a test sees
// an embedded zero byte and how far an over-long reply went.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kReplyBuffer = 1 << 20;
constexpr unsigned char kFill = 0xEE;

bool readAll(void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(0, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void writeAll(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(1, p, size);
        if (n <= 0) _exit(4);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void answer(std::int32_t result, const char* bytes, std::uint32_t size) {
    writeAll(&result, sizeof result);
    writeAll(&size, sizeof size);
    writeAll(bytes, size);
}

}  // namespace

int main() {
    void* library = dlopen("SiInterface.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "si_caller: %s\n", dlerror());
        return 3;
    }
    using Init = std::int32_t (*)(char*);
    using Handle = std::int32_t (*)(const char*, char*);
    auto init = reinterpret_cast<Init>(dlsym(library, "INIT"));
    auto handle = reinterpret_cast<Handle>(dlsym(library, "BUSINESS_HANDLE"));
    if (!init || !handle) return 3;

    std::vector<char> reply(kReplyBuffer);
    for (char op; readAll(&op, 1);) {
        if (op == 'I') {
            char buf[500];
            std::memset(buf, kFill, sizeof buf);
            std::int32_t result = init(buf);
            answer(result, buf, static_cast<std::uint32_t>(strnlen(buf, sizeof buf)));
        } else if (op == 'B') {
            std::uint32_t size;
            if (!readAll(&size, sizeof size)) return 0;
            std::string request(size, '\0');
            if (!readAll(request.data(), size)) return 0;
            std::memset(reply.data(), kFill, reply.size());
            std::int32_t result = handle(request.c_str(), reply.data());
            std::size_t used = reply.size();
            while (used > 0 && static_cast<unsigned char>(reply[used - 1]) == kFill) --used;
            answer(result, reply.data(), static_cast<std::uint32_t>(used));
        } else {
            return 5;
        }
    }
    return 0;
}
