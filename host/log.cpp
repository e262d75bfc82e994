#include "host/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace oriel::host {

void logLine(const std::string& message) {
    static std::mutex mutex;
    // Client-supplied text (method names) must not forge log lines.
    std::string text = message;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s.%03d orielhost: %s\n", stamp, static_cast<int>(millis), text.c_str());
    std::fflush(stderr);
}

std::string shortId(const std::string& id) { return id.substr(0, 8); }

}  // namespace oriel::host
