// libFuzzer target: the host's reader of request arguments (JsonReader: JSON
// text straight to VARIANTs, with $date, $bytes base64, $packet and $empty),
// checked against nlohmann::json on the same text:
//   - what the reader accepts is valid JSON, and the library's tree converts
//     (variantFromJson) to a VARIANT of the same JSON form;
//   - it refuses only with HostError 400 or 413 or a ValueFault;
//   - the VARIANT's JSON form (WriteJson) reads again to the same form.
#include "host/host_error.h"
#include "host/json_variant.h"
#include "host/reply_sink.h"
#include "host/base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace oriel;
using namespace oriel::host;

namespace {

// Small enough that a few kilobytes of input can reach them.
DecodeLimits limits() {
    DecodeLimits l;
    l.maxValues = 20'000;
    l.maxDecodedBytes = 1u << 20;
    return l;
}

std::string written(const VARIANT& v) {
    StringSink sink;
    WriteJson(v, sink);
    return sink.text();
}

// Reads one whole text as an argument; false when the reader refuses it.
bool read(std::string_view text, Variant& out) {
    try {
        JsonReader reader(text, limits());
        out = reader.readVariant();
        reader.expectEnd();
        return true;
    } catch (const HostError& e) {
        if (e.httpStatus() != 400 && e.httpStatus() != 413) std::abort();
    } catch (const ValueFault&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Variant value;
    if (!read(text, value)) return 0;

    // Valid JSON, and the same value through the library's tree.
    nlohmann::json tree;
    try {
        tree = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        std::abort();  // the reader took text that is no JSON
    }
    const std::string once = written(value);
    try {
        if (written(variantFromJson(tree)) != once) std::abort();
    } catch (const HostError&) {
        std::abort();  // one side refused what the other took
    }

    // The host's own answer reads back as a request, to the same text.
    Variant again;
    if (!read(once, again)) std::abort();
    if (written(again) != once) std::abort();

    // Base64 on its own: what decodes encodes to the same text.
    if (auto bytes = base64Decode(text)) {
        if (base64Encode(*bytes) != text) std::abort();
    }
    return 0;
}
