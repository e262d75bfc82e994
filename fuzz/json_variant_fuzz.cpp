// libFuzzer target: the host's JSON arguments. Any request text either is
// refused (not JSON, or a value with no VARIANT form: HostError 400) or
// becomes a VARIANT; the VARIANT's JSON form converts again to a VARIANT of
// the same JSON form (dates, base64 byte arrays and packets included).
#include "host/host_error.h"
#include "host/json_text.h"
#include "host/json_variant.h"
#include "host/base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using nlohmann::json;

namespace {

// The host reads arguments no deeper than this; the parser refuses more
// before it builds anything (a body of brackets must not exhaust a stack).
constexpr int kMaxDepth = 64;

bool tooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (tooDeep(text)) return 0;
    json value;
    try {
        value = json::parse(text);
    } catch (const json::exception&) {
        return 0;
    }
    oriel::Variant variant;
    try {
        variant = oriel::host::variantFromJson(value);
    } catch (const oriel::host::HostError& e) {
        if (e.httpStatus() != 400) std::abort();
        return 0;
    }
    const json once = oriel::host::jsonFromVariant(variant);
    const std::string onceText = oriel::host::jsonText(once);
    oriel::Variant again;
    try {
        again = oriel::host::variantFromJson(once);
    } catch (const oriel::host::HostError&) {
        std::abort();  // the host's own answer must be acceptable as a request
    }
    const std::string twiceText = oriel::host::jsonText(oriel::host::jsonFromVariant(again));
    if (onceText != twiceText) std::abort();

    // Base64 on its own: what decodes encodes to the same text.
    if (auto bytes = oriel::host::base64Decode(text)) {
        if (oriel::host::base64Encode(*bytes) != text) std::abort();
    }
    return 0;
}
