// The reply writer against the library's own dump: byte for byte the same
// text for every kind of value, escapes, non-ASCII and broken UTF-8, from
// JSON values and straight from VARIANTs.
#include "host/json_text.h"

#include "host/base64.h"
#include "host/invocation.h"
#include "host/json_variant.h"
#include "platform/automation/oledate.h"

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

namespace oriel::host {
namespace {

std::string written(const VARIANT& value) {
    StringSink sink;
    WriteJson(value, sink);
    return sink.text();
}

// Replies are written straight from the VARIANTs; byte for byte what the
// library writes for the same values, as replies were made before.
TEST(JsonText, VariantsAreWrittenAsTheLibraryWritesTheirJson) {
    auto bytes = [](const std::string& text) { return Variant(Bytes(text.begin(), text.end())); };
    Variant real4;
    real4.vt = VT_R4;
    real4.fltVal = 0.1f;
    Variant money;
    money.vt = VT_CY;
    money.cyVal.int64 = 12345678;  // 1234.5678
    Variant decimal;
    ASSERT_TRUE(DecimalFromText("256.20", &decimal.decVal));
    decimal.vt = VT_DECIMAL;
    Variant broken;
    broken.vt = VT_BSTR;
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    broken.bstrVal = SysAllocStringLen(lone, 3);
    struct Case {
        Variant value;
        json expected;
    };
    const Case cases[] = {
        {Variant::Null(), nullptr},
        {Variant(), {{"$empty", true}}},
        {Variant(std::int32_t{-2147483647 - 1}), -2147483648LL},
        {Variant(std::int64_t{3000000000LL}), 3000000000LL},
        {Variant(0.1), 0.1},
        {Variant(1e20), 1e20},
        {Variant(-3.0), -3.0},
        {real4, static_cast<double>(0.1f)},
        {money, 1234.5678},
        {decimal, 256.2},
        {Variant(true), true},
        {Variant("病人 \"张三\"\n\t\\ \x01"), "病人 \"张三\"\n\t\\ \x01"},
        {broken, "a\xEF\xBF\xBD" "b"},
        {Variant(OleDateFromParts(2026, 3, 1, 8, 5, 9)), {{"$date", "2026-03-01T08:05:09"}}},
        {Variant(OleDate{-700000.0}), {{"$date", -700000.0}}},
        {bytes("<?xml version=\"1.0\"?><DATAPACKET/>"), {{"$packet", "<?xml version=\"1.0\"?><DATAPACKET/>"}}},
        {bytes(std::string("\x00\x01\x02\xFF", 4)), {{"$bytes", "AAEC/w=="}}},
        {Variant(std::vector<Variant>{Variant(1), Variant("x"), Variant(std::vector<Variant>{Variant::Null()})}),
         {1, "x", {nullptr}}},
        // Long enough to go out in pieces.
        {Variant(std::string(200000, 'y') + "病\""), std::string(200000, 'y') + "病\""},
        {bytes("<DATAPACKET>" + std::string(300000, '"') + "</DATAPACKET>"),
         {{"$packet", "<DATAPACKET>" + std::string(300000, '"') + "</DATAPACKET>"}}},
        {bytes(std::string(200001, '\x80')), {{"$bytes", base64Encode(Bytes(200001, 0x80))}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.dump().substr(0, 80));
        EXPECT_EQ(written(c.value), c.expected.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

TEST(JsonText, ACallsReplyHasItsMembersInNameOrder) {
    CallOutcome outcome;
    outcome.hresult = -2147418113;
    outcome.args.push_back(Variant(1));
    outcome.args.push_back(Variant("病床已满"));
    outcome.error = CallError{"OrielPublic.PublicServer", "病床已满", -2147418113};
    StringSink sink;
    outcome.write(sink);
    const json expected = {{"hresult", -2147418113},
                           {"result", nullptr},
                           {"args", {1, "病床已满"}},
                           {"error", {{"source", "OrielPublic.PublicServer"}, {"description", "病床已满"}, {"hresult", -2147418113}}}};
    EXPECT_EQ(sink.text(), expected.dump());
}

}  // namespace
}  // namespace oriel::host
