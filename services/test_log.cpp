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

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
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
            std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
            if (!text::IsValidUtf8(std::string_view(text).substr(at, length))) length = 1;
            text.replace(at, length, "?");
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
