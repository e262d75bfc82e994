// libFuzzer target: the splitter of the bureau's replies. The first byte
// picks the separator ("|" or "$", as the bureau uses them); the items the
// rest splits into, written back quoted (quotes doubled) and joined by the
// separator, must split into the same items again.
#include "insurance/delimited_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char separator = (data[0] & 1) ? '$' : '|';
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto items = oriel::SplitDelimited(text, separator);
    std::size_t bytes = 0;
    for (const auto& item : items) {
        if (item.find('\0') != std::string::npos) std::abort();
        bytes += item.size();
    }
    if (bytes > text.size()) std::abort();
    if (items.empty()) return 0;
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) joined += separator;
        joined += '"';
        for (char c : items[i]) {
            if (c == '"') joined += '"';
            joined += c;
        }
        joined += '"';
    }
    if (oriel::SplitDelimited(joined, separator) != items) std::abort();
    return 0;
}
