// SiInterface.so: the bureau's interface library as the server loads it, by
// name with dlopen, and calls it through its two C entry points:
//   int32_t INIT(char* buf)                               buf: 500 bytes
//   int32_t BUSINESS_HANDLE(const char* request, char* reply)
// INIT opens the bureau's state (creating it with its seed on first use) and
// answers 0, or -1 with the reason in buf. BUSINESS_HANDLE answers one GBK
// request into reply (zero-terminated); a negative result is a refusal with
// the bureau's reason as the reply. A library that was not initialised
// refuses every request, as the bureau's own library does.
//
// The fault switches of the state (bureauctl fault ...) are read on every
// call, so they act on every process at once. A switch that answers (refuse,
// result, garbage, overlong, nul) answers instead of the bureau: the request
// changes nothing. slow delays a request that is then handled as usual.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bureau-sim/business.h"
#include "bureau-sim/state.h"
#include "platform/text/encoding.h"

#define SI_EXPORT extern "C" __attribute__((visibility("default")))

namespace oriel::bureau {
namespace {

constexpr std::size_t kInitBufferSize = 500;

// One state per process, opened by INIT; calls are served one at a time.
std::mutex gLock;
std::unique_ptr<State> gState;

// Copies text into a buffer of `size` bytes, cut at a character boundary so
// that the zero byte fits.
void WriteBounded(char* buffer, std::size_t size, const std::string& gbk) {
    std::size_t length = 0;
    while (length < gbk.size()) {
        std::size_t step = static_cast<unsigned char>(gbk[length]) >= 0x81 ? 2 : 1;
        if (length + step + 1 > size) break;
        length += step;
    }
    length = std::min(length, gbk.size());
    std::memcpy(buffer, gbk.data(), length);
    buffer[length] = '\0';
}

std::string Gbk(const std::string& utf8) {
    try {
        return text::Utf8ToGbk(utf8);
    } catch (const std::exception&) {
        return utf8;  // a fault text bureauctl could not have stored; send it as it is
    }
}

std::int32_t Write(char* reply, const Answer& answer) {
    std::memcpy(reply, answer.reply.data(), answer.reply.size());
    reply[answer.reply.size()] = '\0';
    return answer.result;
}

[[noreturn]] void Crash() {
    int* volatile nowhere = nullptr;
    *nowhere = 1;
    raise(SIGSEGV);
    _exit(139);
}

[[noreturn]] void Hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The answer a fault switch gives instead of the bureau, if one does.
std::optional<Answer> FaultAnswer(const Faults& faults, const std::string& request) {
    if (auto f = faults.find("refuse"); f != faults.end()) return Answer{-1, Gbk(f->second)};
    if (auto f = faults.find("refuse99"); f != faults.end() && BusinessCode(request) == "99")
        return Answer{-1, Gbk(f->second)};
    if (auto f = faults.find("result"); f != faults.end())
        return Answer{static_cast<std::int32_t>(std::stol(f->second)), Gbk("强制结果" + f->second)};
    if (faults.count("garbage")) return Answer{0, std::string("\xFF\x81\x7F\xFE\xFF\xA1\x20\xFF", 8)};
    if (auto f = faults.find("overlong"); f != faults.end())
        return Answer{0, std::string(static_cast<std::size_t>(std::stoll(f->second)), 'X')};
    if (faults.count("nul")) return Answer{0, std::string("AB\0CD", 5)};
    return std::nullopt;
}

std::int32_t Init(char* buf) {
    std::lock_guard lock(gLock);
    try {
        if (!gState) gState = std::make_unique<State>();
        Faults faults = gState->faults();
        if (auto f = faults.find("initfail"); f != faults.end()) {
            gState.reset();
            if (buf) WriteBounded(buf, kInitBufferSize, Gbk(f->second));
            return -1;
        }
        if (buf) WriteBounded(buf, kInitBufferSize, Gbk("南海社保接口初始化成功"));
        return 0;
    } catch (const std::exception& e) {
        gState.reset();
        if (buf) WriteBounded(buf, kInitBufferSize, Gbk(std::string("打开社保中心数据出错：") + e.what()));
        return -1;
    }
}

std::int32_t BusinessHandle(const char* request, char* reply) {
    if (!reply) return -1;
    std::lock_guard lock(gLock);
    // Nothing bounds the reply buffer but the caller's promise (500 bytes at
    // least, kReplyCapacity for catalogues): every answer of the bureau's own
    // stays within it; only the overlong fault writes past it.
    const std::string text = request ? request : "";
    if (!gState) return Write(reply, {-1, Gbk("社保接口未初始化，请先调用INIT")});
    try {
        Faults faults = gState->faults();
        if (auto f = faults.find("slow"); f != faults.end())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(f->second)));
        if (faults.count("hang")) {
            gState->journal(text, std::nullopt, std::nullopt, "hang");
            Hang();
        }
        if (faults.count("crash")) {
            gState->journal(text, std::nullopt, std::nullopt, "crash");
            Crash();
        }
        if (auto answer = FaultAnswer(faults, text)) {
            gState->journal(text, answer->reply, answer->result);
            return Write(reply, *answer);
        }
        return Write(reply, HandleRequest(*gState, text));
    } catch (const std::exception& e) {
        char text[400];
        WriteBounded(text, sizeof text, Gbk(std::string("社保中心数据出错：") + e.what()));
        return Write(reply, {-1, text});
    }
}

}  // namespace
}  // namespace oriel::bureau

SI_EXPORT int32_t INIT(char* buf) { return oriel::bureau::Init(buf); }

SI_EXPORT int32_t BUSINESS_HANDLE(const char* request, char* reply) {
    return oriel::bureau::BusinessHandle(request, reply);
}
