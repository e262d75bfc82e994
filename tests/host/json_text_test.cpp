// The reply writer against the library's own dump: byte for byte the same
// text for every kind of value, escapes, non-ASCII and broken UTF-8.
#include "host/json_text.h"

#include <gtest/gtest.h>

namespace oriel::host {
namespace {

using nlohmann::json;

TEST(JsonText, WritesExactlyWhatTheLibraryDumps) {
    std::string controls;
    for (char c = 1; c < 0x20; ++c) controls += c;
    const std::vector<json> cases = {
        nullptr, true, false, 0, -7, 4294967296LL, json(std::uint64_t{18446744073709551615ULL}), 0.1, -1.5e300, 1e-7,
        "", "plain", "quote \" backslash \\ slash / tab\t line\r\n", controls + "\x7F",
        "病人 é 😀 \xEF\xBF\xBF", "<?xml version=\"1.0\"?><ROW NAME=\"a &amp; b\"/>",
        std::string(6000, '"') + std::string(6000, 'a') + "病\n", std::string(9000, 'x') + "\xFF",
        // Not UTF-8: a stray continuation byte, a cut sequence, an overlong
        // form, a surrogate, beyond U+10FFFF.
        "a\x80z", "cut \xE7\x97", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        json::array(), json::object(), json::array({1, "two", json::array({nullptr}), json::object({{"k", "v"}})}),
        json{{"hresult", 0}, {"result", nullptr}, {"args", {"SELECT 1", {{"$packet", "<DATAPACKET/>"}}, ""}},
             {"b\"key\n", 1}, {"\xFF", 2}},
    };
    for (const json& value : cases)
        EXPECT_EQ(jsonText(value), value.dump(-1, ' ', false, json::error_handler_t::replace)) << value.type_name();
}

}  // namespace
}  // namespace oriel::host
