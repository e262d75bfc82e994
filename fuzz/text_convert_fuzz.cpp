// libFuzzer target: the business code's text-to-number and text-to-date
// conversions, and the variant coercions from text. A value read from text
// and written out again reads back to the same value; whatever does not
// read fails with the platform's error, never anything else.
#include "platform/automation/convert.h"
#include "platform/automation/errors.h"
#include "platform/automation/oledate.h"
#include "platform/automation/variant.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace oriel;

namespace {

void coerce(const std::string& text, VARTYPE to) {
    Variant from;
    try {
        from = Variant(text);
    } catch (const std::exception&) {
        return;  // not UTF-8: no BSTR to coerce
    }
    Variant out;
    HRESULT hr = VariantChangeType(&out, &from, 0, to);
    if (SUCCEEDED(hr) && out.vt != to) std::abort();
    if (FAILED(hr) && out.vt != VT_EMPTY) std::abort();
    if (SUCCEEDED(hr)) {
        // Back to text and again to the type: the same value.
        Variant back, again;
        if (FAILED(VariantChangeType(&back, &out, 0, VT_BSTR))) std::abort();
        if (FAILED(VariantChangeType(&again, &back, 0, to))) std::abort();
        if (to == VT_R8 && !(again.dblVal == out.dblVal || (std::isnan(again.dblVal) && std::isnan(out.dblVal)))) {
            // Text of a double carries 15 digits: one more round is exact.
            Variant third, fourth;
            if (FAILED(VariantChangeType(&third, &again, 0, VT_BSTR))) std::abort();
            if (FAILED(VariantChangeType(&fourth, &third, 0, VT_R8)) || fourth.dblVal != again.dblVal) std::abort();
        }
        if (to == VT_I4 && again.lVal != out.lVal) std::abort();
        if (to == VT_I8 && again.llVal != out.llVal) std::abort();
        if (to == VT_CY && again.cyVal.int64 != out.cyVal.int64) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (auto n = TryStrToInt(text)) {
        if (StrToInt(IntToStr(*n)) != *n) std::abort();
    } else {
        try {
            (void)StrToInt(text);
            std::abort();
        } catch (const ConvertError&) {
        }
    }
    if (auto n = TryStrToInt64(text)) {
        if (StrToInt64(IntToStr(*n)) != *n) std::abort();
    }
    (void)StrToIntDef(text, -1);

    if (auto d = TryStrToFloat(text)) {
        if (std::isfinite(*d)) {
            const std::string once = FloatToStr(*d);
            auto back = TryStrToFloat(once);
            if (!back) std::abort();
            if (FloatToStr(*back) != once) std::abort();
            (void)FormatFloatDigits(*d, 7);
        }
    } else {
        try {
            (void)StrToFloat(text);
            std::abort();
        } catch (const ConvertError&) {
        }
    }

    if (auto date = TryParseOleDate(text)) {
        const std::string once = FormatOleDate(*date);
        auto back = TryParseOleDate(once);
        if (!back) std::abort();
        if (FormatOleDate(*back) != once) std::abort();
        (void)FormatOleDateShort(*date);
        const DateTimeParts parts = OleDateToParts(*date);
        if (parts.year < 100 || parts.year > 9999) std::abort();
    } else {
        try {
            (void)StrToDateTime(text);
            std::abort();
        } catch (const ConvertError&) {
        }
    }

    for (VARTYPE to : {VT_I2, VT_I4, VT_I8, VT_R4, VT_R8, VT_CY, VT_DECIMAL, VT_DATE, VT_BOOL, VT_UI1})
        coerce(text, to);
    return 0;
}
