#include <cstdio>
#include <cstring>

#include "platform/automation/exact_number.h"
#include "platform/automation/variant.h"

namespace oriel {
namespace {

bool isKnownBaseType(VARTYPE base) {
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

// Valid shapes: a plain value (never VT_VARIANT alone), an array of a type
// that arrays hold, or a reference to either.
bool isValidVartype(VARTYPE vt) {
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
    VARTYPE base = vt & VT_TYPEMASK;
    if (!isKnownBaseType(base)) return false;
    if (vt & VT_ARRAY) return base != VT_EMPTY && base != VT_NULL;
    if (base == VT_VARIANT) return (vt & VT_BYREF) != 0;
    if ((vt & VT_BYREF) && (base == VT_EMPTY || base == VT_NULL)) return false;
    return true;
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (!v) return;
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!isValidVartype(v->vt)) return DISP_E_BADVARTYPE;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr)) return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (v->vt == VT_UNKNOWN) {
            if (v->punkVal) v->punkVal->Release();
        } else if (v->vt == VT_DISPATCH) {
            if (v->pdispVal) asUnknown(v->pdispVal)->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    if (!isValidVartype(src->vt)) return DISP_E_BADVARTYPE;
    // Build the copy aside, so that a failure leaves dest as it was.
    VARIANT copy;
    std::memcpy(static_cast<void*>(&copy), src, sizeof copy);
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (src->vt == VT_BSTR) {
            copy.bstrVal = SysCopyString(src->bstrVal);
            if (src->bstrVal && !copy.bstrVal) return E_OUTOFMEMORY;
        } else if (src->vt == VT_UNKNOWN) {
            if (src->punkVal) src->punkVal->AddRef();
        } else if (src->vt == VT_DISPATCH) {
            if (src->pdispVal) asUnknown(src->pdispVal)->AddRef();
        }
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    std::memcpy(static_cast<void*>(dest), &copy, sizeof copy);
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
    if (!isValidVartype(src->vt)) return DISP_E_BADVARTYPE;
    if (!src->byref) return E_INVALIDARG;
    VARTYPE target = src->vt & ~VT_BYREF;
    if (target == VT_VARIANT) {
        if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
        return VariantCopy(dest, src->pvarVal);
    }
    VARIANT value;
    VariantInit(&value);
    if (target == VT_DECIMAL) {
        value.decVal = *src->pdecVal;
    } else if (target & VT_ARRAY) {
        value.parray = *src->pparray;
    } else {
        switch (target) {
        case VT_I1:
        case VT_UI1: std::memcpy(&value.llVal, src->byref, 1); break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL: std::memcpy(&value.llVal, src->byref, 2); break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR: std::memcpy(&value.llVal, src->byref, 4); break;
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_I8:
        case VT_UI8: std::memcpy(&value.llVal, src->byref, 8); break;
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH: std::memcpy(&value.llVal, src->byref, sizeof(void*)); break;
        default: return DISP_E_BADVARTYPE;
        }
    }
    value.vt = target;
    // `value` borrows the referenced data; VariantCopy takes its own.
    if (dest == src) {
        VARIANT copy;
        VariantInit(&copy);
        HRESULT hr = VariantCopy(&copy, &value);
        if (FAILED(hr)) return hr;
        std::memcpy(static_cast<void*>(dest), &copy, sizeof copy);
        return S_OK;
    }
    return VariantCopy(dest, &value);
}

std::string VarTypeName(VARTYPE vt) {
    std::string name;
    switch (vt & VT_TYPEMASK) {
    case VT_EMPTY: name = "Empty"; break;
    case VT_NULL: name = "Null"; break;
    case VT_I2: name = "Smallint"; break;
    case VT_I4: name = "Integer"; break;
    case VT_R4: name = "Single"; break;
    case VT_R8: name = "Double"; break;
    case VT_CY: name = "Currency"; break;
    case VT_DATE: name = "Date"; break;
    case VT_BSTR: name = "OleStr"; break;
    case VT_DISPATCH: name = "Dispatch"; break;
    case VT_ERROR: name = "Error"; break;
    case VT_BOOL: name = "Boolean"; break;
    case VT_VARIANT: name = "Variant"; break;
    case VT_UNKNOWN: name = "Unknown"; break;
    case VT_DECIMAL: name = "Decimal"; break;
    case VT_I1: name = "ShortInt"; break;
    case VT_UI1: name = "Byte"; break;
    case VT_UI2: name = "Word"; break;
    case VT_UI4: name = "LongWord"; break;
    case VT_I8: name = "Int64"; break;
    case VT_UI8: name = "UInt64"; break;
    case VT_INT: name = "Integer"; break;
    case VT_UINT: name = "LongWord"; break;
    default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "$%04X", vt & VT_TYPEMASK);
        name = buf;
    }
    }
    if (vt & VT_ARRAY) name = "Array " + name;
    if (vt & VT_BYREF) name = "ByRef " + name;
    return name;
}

bool IsIntegerVarType(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8: return true;
    default: return false;
    }
}

namespace detail {

ExactNumber exactFromDecimal(const DECIMAL& value) {
    Int128 m = (static_cast<Int128>(value.Hi32) << 64) | value.Lo64;
    return {(value.sign & DECIMAL_NEG) ? -m : m, value.scale};
}

bool exactToDecimal(const ExactNumber& n, DECIMAL& out) {
    Int128 m = n.mantissa < 0 ? -n.mantissa : n.mantissa;
    if (m >> 96) return false;
    out.wReserved = 0;
    out.scale = static_cast<std::uint8_t>(n.scale);
    out.sign = n.mantissa < 0 ? DECIMAL_NEG : 0;
    out.Hi32 = static_cast<std::uint32_t>(m >> 64);
    out.Lo64 = static_cast<std::uint64_t>(m);
    return true;
}

}  // namespace detail

bool DecimalFromText(std::string_view text, DECIMAL* out) {
    auto n = detail::parseExact(text);
    return n && out && detail::exactToDecimal(*n, *out);
}

std::string DecimalToText(const DECIMAL& value) { return detail::exactToText(detail::exactFromDecimal(value)); }

}  // namespace oriel
