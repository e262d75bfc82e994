#include "services/test_log.h"

#include <algorithm>
#include <ctime>

#include "platform/profile/profile.h"
#include "platform/text/encoding.h"

namespace oriel {
namespace {

std::string localTimeKey() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char key[32];
    std::strftime(key, sizeof key, "%Y-%m-%d %H:%M:%S", &local);
    return key;
}

// One line of text that GBK can hold: the ANSI conversion of the log
// replaces what it cannot hold with "?", and an ini value cannot span lines.
std::string storableValue(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    for (;;) {
        try {
            text::Utf8ToGbk(text);
            return text;
        } catch (const text::EncodingError& e) {
            std::size_t at = e.offset();
            if (at >= text.size()) return text;  // nothing left to replace
            // A character GBK lacks, or a single byte that is not UTF-8.
            text.replace(at, std::max<std::size_t>(1, text::Utf8SequenceLength(text, at)), "?");
        }
    }
}

}  // namespace

void WriteTestLog(const std::string& message) {
    try {
        profile::WriteString(kTestLogFile, kTestLogSection, localTimeKey(), storableValue(message));
    } catch (const std::exception&) {
        throw LogWriteError("Unable to write to " + profile::ResolveProfilePath(kTestLogFile));
    }
}

}  // namespace oriel
