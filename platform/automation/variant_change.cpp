// VariantChangeType: coercions between the scalar variant types. Text is read
// and written in invariant forms (see variant.h), not by the user's locale,
// so that results do not depend on the machine.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/automation/convert.h"
#include "platform/automation/exact_number.h"
#include "platform/automation/oledate.h"
#include "platform/automation/variant.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace oriel {
namespace {

using detail::ExactNumber;
using detail::Int128;

// A scalar read from the source: exact (integers, currency, decimals,
// plain decimal text) or a double (floats, dates, text with an exponent).
struct Number {
    bool exact = true;
    ExactNumber value;
    double real = 0;

    double asDouble() const { return exact ? detail::exactToDouble(value) : real; }
};

void integerRange(VARTYPE vt, Int128& lo, Int128& hi) {
    switch (vt) {
    case VT_I1: lo = INT8_MIN, hi = INT8_MAX; break;
    case VT_UI1: lo = 0, hi = UINT8_MAX; break;
    case VT_I2: lo = INT16_MIN, hi = INT16_MAX; break;
    case VT_UI2: lo = 0, hi = UINT16_MAX; break;
    case VT_I4:
    case VT_INT: lo = INT32_MIN, hi = INT32_MAX; break;
    case VT_UI4:
    case VT_UINT: lo = 0, hi = UINT32_MAX; break;
    case VT_I8: lo = INT64_MIN, hi = INT64_MAX; break;
    default: lo = 0, hi = UINT64_MAX; break;
    }
}

std::string bstrText(const VARIANT& v) { return text::Utf16ToUtf8(BstrView(v.bstrVal)); }

// Reads a numeric source; DISP_E_TYPEMISMATCH for text that is no number.
HRESULT readNumber(const VARIANT& v, Number& n) {
    switch (v.vt) {
    case VT_EMPTY: n.value = {}; return S_OK;
    case VT_I1: n.value = {v.cVal, 0}; return S_OK;
    case VT_UI1: n.value = {v.bVal, 0}; return S_OK;
    case VT_I2: n.value = {v.iVal, 0}; return S_OK;
    case VT_UI2: n.value = {v.uiVal, 0}; return S_OK;
    case VT_I4:
    case VT_INT: n.value = {v.lVal, 0}; return S_OK;
    case VT_UI4:
    case VT_UINT: n.value = {v.ulVal, 0}; return S_OK;
    case VT_I8: n.value = {v.llVal, 0}; return S_OK;
    case VT_UI8: n.value = {v.ullVal, 0}; return S_OK;
    case VT_BOOL: n.value = {v.boolVal ? -1 : 0, 0}; return S_OK;
    case VT_CY: n.value = {v.cyVal.int64, 4}; return S_OK;
    case VT_DECIMAL:
        if (v.decVal.scale > 28) return DISP_E_OVERFLOW;
        n.value = detail::exactFromDecimal(v.decVal);
        return S_OK;
    case VT_R4: n.exact = false, n.real = v.fltVal; return S_OK;
    case VT_R8: n.exact = false, n.real = v.dblVal; return S_OK;
    case VT_DATE: n.exact = false, n.real = v.date; return S_OK;
    case VT_BSTR: {
        std::string text = bstrText(v);
        std::string_view s = text::TrimBlanks(text);
        if (auto e = detail::parseExact(s)) {
            n.value = *e;
            return S_OK;
        }
        if (auto hex = TryStrToInt64(s); hex && s.find_first_of("$xX") != std::string_view::npos) {
            n.value = {*hex, 0};
            return S_OK;
        }
        if (auto d = TryStrToFloat(s)) {
            n.exact = false, n.real = *d;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toInteger(const Number& n, VARTYPE vt, VARIANT& out) {
    Int128 lo, hi, value;
    integerRange(vt, lo, hi);
    if (n.exact) {
        value = detail::roundToInteger(n.value);
    } else {
        if (!std::isfinite(n.real)) return DISP_E_OVERFLOW;
        double r = std::nearbyint(n.real);  // ties to even
        if (r < -1.8e19 || r > 1.9e19) return DISP_E_OVERFLOW;
        value = static_cast<Int128>(r);
    }
    if (value < lo || value > hi) return DISP_E_OVERFLOW;
    out.vt = vt;
    switch (vt) {
    case VT_I1: out.cVal = static_cast<std::int8_t>(value); break;
    case VT_UI1: out.bVal = static_cast<std::uint8_t>(value); break;
    case VT_I2: out.iVal = static_cast<std::int16_t>(value); break;
    case VT_UI2: out.uiVal = static_cast<std::uint16_t>(value); break;
    case VT_I4:
    case VT_INT: out.lVal = static_cast<std::int32_t>(value); break;
    case VT_UI4:
    case VT_UINT: out.ulVal = static_cast<std::uint32_t>(value); break;
    case VT_I8: out.llVal = static_cast<std::int64_t>(value); break;
    default: out.ullVal = static_cast<std::uint64_t>(value); break;
    }
    return S_OK;
}

HRESULT toCurrency(const Number& n, VARIANT& out) {
    Int128 value;
    if (n.exact) {
        auto scaled = detail::rescale(n.value, 4);
        if (!scaled) return DISP_E_OVERFLOW;
        value = scaled->mantissa;
    } else {
        double r = std::nearbyint(n.real * 10000);
        if (!std::isfinite(r) || r < -9.3e18 || r > 9.3e18) return DISP_E_OVERFLOW;
        value = static_cast<Int128>(r);
    }
    if (value < INT64_MIN || value > INT64_MAX) return DISP_E_OVERFLOW;
    out.vt = VT_CY;
    out.cyVal.int64 = static_cast<std::int64_t>(value);
    return S_OK;
}

HRESULT toDecimal(const Number& n, VARIANT& out) {
    std::optional<ExactNumber> e = n.exact ? std::optional(n.value) : detail::exactFromDouble(n.real);
    if (!e) return DISP_E_OVERFLOW;
    // Beyond 96 bits, decimals are rounded away while there are any.
    DECIMAL d;
    while (!detail::exactToDecimal(*e, d)) {
        if (e->scale == 0) return DISP_E_OVERFLOW;
        e = detail::rescale(*e, e->scale - 1);
    }
    out.decVal = d;
    out.vt = VT_DECIMAL;
    return S_OK;
}

bool validDate(double d) {
    // 0100-01-01 .. 9999-12-31 23:59:59.999
    return std::isfinite(d) && d > -657435.0 && d < 2958466.0;
}

HRESULT toText(const VARIANT& src, std::uint16_t flags, std::string& text) {
    switch (src.vt) {
    case VT_EMPTY: text.clear(); return S_OK;
    case VT_BOOL:
        text = (flags & VARIANT_ALPHABOOL) ? (src.boolVal ? "True" : "False") : (src.boolVal ? "-1" : "0");
        return S_OK;
    case VT_R4: text = FormatFloatDigits(src.fltVal, 7); return S_OK;
    case VT_R8: text = FloatToStr(src.dblVal); return S_OK;
    case VT_DATE:
        if (!validDate(src.date)) return DISP_E_OVERFLOW;
        text = FormatOleDateShort(OleDate{src.date});
        return S_OK;
    case VT_DECIMAL: text = DecimalToText(src.decVal); return S_OK;
    default: {
        Number n;
        HRESULT hr = readNumber(src, n);
        if (FAILED(hr)) return hr;
        text = detail::exactToText(detail::normalized(n.value));
        return S_OK;
    }
    }
}

HRESULT coerce(const VARIANT& src, std::uint16_t flags, VARTYPE vt, VARIANT& out) {
    if (src.vt == VT_NULL) return vt == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
    if (src.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN || src.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    if (vt == VT_NULL) return src.vt == VT_EMPTY ? S_OK : DISP_E_TYPEMISMATCH;

    if (vt == VT_BSTR) {
        std::string text;
        HRESULT hr = toText(src, flags, text);
        if (FAILED(hr)) return hr;
        std::u16string wide = text::Utf8ToUtf16(text);
        out.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!out.bstrVal) return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    if (vt == VT_BOOL) {
        if (src.vt == VT_BSTR) {
            std::string text = bstrText(src);
            std::string_view s = text::TrimBlanks(text);
            if (text::EqualsIgnoringAsciiCase(s, "true") || text::EqualsIgnoringAsciiCase(s, "false")) {
                out.vt = VT_BOOL;
                out.boolVal = text::EqualsIgnoringAsciiCase(s, "true") ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
        }
        Number n;
        HRESULT hr = readNumber(src, n);
        if (FAILED(hr)) return hr;
        bool value = n.exact ? n.value.mantissa != 0 : n.real != 0;
        out.vt = VT_BOOL;
        out.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (vt == VT_DATE) {
        double d;
        if (src.vt == VT_BSTR) {
            auto parsed = TryParseOleDate(bstrText(src));
            if (!parsed) return DISP_E_TYPEMISMATCH;
            d = parsed->days;
        } else {
            Number n;
            HRESULT hr = readNumber(src, n);
            if (FAILED(hr)) return hr;
            d = n.asDouble();
        }
        if (!validDate(d)) return DISP_E_OVERFLOW;
        out.vt = VT_DATE;
        out.date = d;
        return S_OK;
    }

    Number n;
    HRESULT hr = readNumber(src, n);
    if (FAILED(hr)) return hr;
    if (IsIntegerVarType(vt)) return toInteger(n, vt, out);
    switch (vt) {
    case VT_R8:
        out.vt = VT_R8;
        out.dblVal = n.asDouble();
        return S_OK;
    case VT_R4: {
        double d = n.asDouble();
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out.vt = VT_R4;
        out.fltVal = static_cast<float>(d);
        return S_OK;
    }
    case VT_CY: return toCurrency(n, out);
    case VT_DECIMAL: return toDecimal(n, out);
    default: return DISP_E_BADVARTYPE;
    }
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT source;
    VariantInit(&source);
    HRESULT hr = VariantCopyInd(&source, src);
    if (FAILED(hr)) return hr;

    VARIANT result;
    VariantInit(&result);
    if (source.vt == vt) {
        hr = VariantCopy(&result, &source);
    } else if ((vt & (VT_ARRAY | VT_BYREF)) || vt == VT_VARIANT) {
        hr = DISP_E_TYPEMISMATCH;
    } else if (vt == VT_EMPTY) {
        hr = S_OK;
    } else {
        try {
            hr = coerce(source, flags, vt, result);
        } catch (const text::EncodingError&) {
            hr = DISP_E_TYPEMISMATCH;
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr) && vt == VT_NULL) result.vt = VT_NULL;
    }
    VariantClear(&source);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    VariantClear(dest);
    std::memcpy(static_cast<void*>(dest), &result, sizeof result);
    return S_OK;
}

}  // namespace oriel
