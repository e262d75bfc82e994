// Small stand-ins for the bureau's SiInterface.so, built three times with
// different entry points (tests/gateway/libs.cmake):
//   GATEWAY_FIXTURE_INIT            exports INIT: answers 0 and appends a line
//                                   to the file $SI_FIXTURE_INIT_LOG, if set
//   GATEWAY_FIXTURE_BUSINESS_HANDLE exports BUSINESS_HANDLE: answers
//                                   "echo:" + the request with result 0, or
//                                   -99 when it finds another call of this
//                                   process already inside
// A library without one of them is what the gateway must refuse to call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <chrono>
#include <thread>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef GATEWAY_FIXTURE_INIT
FIXTURE_EXPORT std::int32_t INIT(char* buffer) {
    if (const char* log = std::getenv("SI_FIXTURE_INIT_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fputs("INIT\n", f);
            std::fclose(f);
        }
    }
    std::strcpy(buffer, "ok");
    return 0;
}
#endif

#ifdef GATEWAY_FIXTURE_BUSINESS_HANDLE
namespace {
std::atomic<int> inside{0};
}

FIXTURE_EXPORT std::int32_t BUSINESS_HANDLE(const char* request, char* reply) {
    const bool overlapping = inside.fetch_add(1) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // room for another call to come in
    std::strcpy(reply, "echo:");
    std::strcat(reply, request);
    inside.fetch_sub(1);
    return overlapping ? -99 : 0;
}
#endif
