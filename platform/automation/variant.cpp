#include "platform/automation/variant.h"

#include <cstring>
#include <new>

#include "platform/automation/errors.h"
#include "platform/automation/exact_number.h"
#include "platform/text/encoding.h"

namespace oriel {
namespace {

void check(HRESULT hr) {
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    if (FAILED(hr)) throw OleError(hr);
}

const VARIANT& dereferenced(const VARIANT& v) {
    return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v;
}

// Coerces with the platform's messages; `targetName` names vt in them.
Variant coerced(const VARIANT& value, VARTYPE vt, std::string_view targetName, std::uint16_t flags = 0) {
    Variant out;
    HRESULT hr = VariantChangeType(&out, &value, flags, vt);
    if (SUCCEEDED(hr)) return out;
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    const VARIANT& source = dereferenced(value);
    VARTYPE from = (source.vt & VT_BYREF) ? static_cast<VARTYPE>(source.vt & ~VT_BYREF) : source.vt;
    if (hr == DISP_E_OVERFLOW) throw VariantError::overflow(VarTypeName(from), targetName);
    if (from == VT_BSTR && hr == DISP_E_TYPEMISMATCH) {
        Variant text;
        VariantCopyInd(&text, &source);
        std::string quoted = text::Utf16ToUtf8(BstrView(text.bstrVal));
        if (IsIntegerVarType(vt)) throw ConvertError::invalidInteger(quoted);
        switch (vt) {
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DECIMAL: throw ConvertError::invalidFloat(quoted);
        case VT_DATE: throw ConvertError::invalidDateTime(quoted);
        default: break;
        }
    }
    if (hr == DISP_E_BADVARTYPE) throw VariantError::invalidCast();
    throw VariantError::typeCast(VarTypeName(from), targetName);
}

SAFEARRAY* arrayOf(const VARIANT& v) {
    const VARIANT& d = dereferenced(v);
    if (!(d.vt & VT_ARRAY)) throw VariantError::notArray();
    SAFEARRAY* array = (d.vt & VT_BYREF) ? (d.pparray ? *d.pparray : nullptr) : d.parray;
    if (!array) throw VariantError::notArray();
    return array;
}

SAFEARRAY* vectorOf(const VARIANT& v) {
    SAFEARRAY* array = arrayOf(v);
    if (array->cDims != 1) throw VariantError::badIndex();
    return array;
}

void setBstr(VARIANT& v, std::u16string_view text) {
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!v.bstrVal) throw std::bad_alloc();
    v.vt = VT_BSTR;
}

}  // namespace

Variant::Variant(std::int32_t v) : Variant() { vt = VT_I4, lVal = v; }
Variant::Variant(std::int16_t v) : Variant() { vt = VT_I2, iVal = v; }
Variant::Variant(std::int64_t v) : Variant() { vt = VT_I8, llVal = v; }
Variant::Variant(double v) : Variant() { vt = VT_R8, dblVal = v; }
Variant::Variant(bool v) : Variant() { vt = VT_BOOL, boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
Variant::Variant(OleDate v) : Variant() { vt = VT_DATE, date = v.days; }

Variant::Variant(std::string_view utf8) : Variant() { setBstr(*this, text::Utf8ToUtf16(utf8)); }

Variant::Variant(const Bstr& text) : Variant() { setBstr(*this, text.view()); }

Variant::Variant(const Bytes& bytes) : Variant() {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
    vt = VT_ARRAY | VT_UI1;
    parray = array;
}

Variant::Variant(const std::vector<Variant>& items) : Variant() {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    if (!array) throw std::bad_alloc();
    vt = VT_ARRAY | VT_VARIANT;
    parray = array;  // owned from here on, freed by the destructor on failure
    auto* cells = static_cast<VARIANT*>(array->pvData);
    for (std::size_t i = 0; i < items.size(); ++i) check(VariantCopy(&cells[i], &items[i]));
}

Variant::Variant(const Value& v) : Variant() {
    switch (v.kind()) {
    case Value::Kind::Null: vt = VT_NULL; break;
    case Value::Kind::Integer:
        if (v.integer() >= INT32_MIN && v.integer() <= INT32_MAX)
            vt = VT_I4, lVal = static_cast<std::int32_t>(v.integer());
        else
            vt = VT_I8, llVal = v.integer();
        break;
    case Value::Kind::Double: vt = VT_R8, dblVal = v.real(); break;
    case Value::Kind::Decimal: {
        DECIMAL d;
        if (DecimalFromText(v.decimal().text, &d)) {
            decVal = d;
            vt = VT_DECIMAL;
        } else {
            *this = Variant(Variant(v.decimal().text).toDouble());
        }
        break;
    }
    case Value::Kind::Text: setBstr(*this, text::Utf8ToUtf16(v.text())); break;
    case Value::Kind::Date: vt = VT_DATE, date = v.date().days; break;
    case Value::Kind::Boolean: vt = VT_BOOL, boolVal = v.boolean() ? VARIANT_TRUE : VARIANT_FALSE; break;
    case Value::Kind::Binary: *this = Variant(v.binary()); break;
    }
}

Variant::Variant(const VARIANT& v) : Variant() { check(VariantCopy(this, &v)); }

Variant::Variant(const Variant& other) : Variant() { check(VariantCopy(this, &other)); }

Variant::Variant(Variant&& other) noexcept {
    std::memcpy(static_cast<void*>(static_cast<VARIANT*>(this)), static_cast<const VARIANT*>(&other),
                sizeof(VARIANT));
    VariantInit(&other);
}

Variant& Variant::operator=(const Variant& other) {
    if (this != &other) check(VariantCopy(this, &other));
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this != &other) {
        VariantClear(this);
        std::memcpy(static_cast<void*>(static_cast<VARIANT*>(this)), static_cast<const VARIANT*>(&other),
                    sizeof(VARIANT));
        VariantInit(&other);
    }
    return *this;
}

Variant Variant::Null() {
    Variant v;
    v.vt = VT_NULL;
    return v;
}

Variant Variant::Array(std::uint32_t n) {
    Variant v;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, n);
    if (!array) throw std::bad_alloc();
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = array;
    return v;
}

Variant Variant::attach(VARIANT& source) {
    Variant v;
    std::memcpy(static_cast<void*>(static_cast<VARIANT*>(&v)), &source, sizeof(VARIANT));
    VariantInit(&source);
    return v;
}

VARIANT Variant::detach() {
    VARIANT out;
    std::memcpy(static_cast<void*>(&out), static_cast<const VARIANT*>(this), sizeof(VARIANT));
    VariantInit(this);
    return out;
}

VARIANT* Variant::out() {
    VariantClear(this);
    return this;
}

bool Variant::isEmpty() const { return dereferenced(*this).vt == VT_EMPTY; }
bool Variant::isNull() const { return dereferenced(*this).vt == VT_NULL; }
bool Variant::isArray() const { return (dereferenced(*this).vt & VT_ARRAY) != 0; }

std::int32_t Variant::count() const {
    SAFEARRAY* array = vectorOf(*this);
    return static_cast<std::int32_t>(array->rgsabound[0].cElements);
}

std::int32_t Variant::lowerBound() const {
    LONG bound;
    check(SafeArrayGetLBound(vectorOf(*this), 1, &bound));
    return bound;
}

std::int32_t Variant::upperBound() const {
    LONG bound;
    check(SafeArrayGetUBound(vectorOf(*this), 1, &bound));
    return bound;
}

Variant Variant::get(std::int32_t index) const {
    SAFEARRAY* array = vectorOf(*this);
    VARTYPE elementType;
    check(SafeArrayGetVartype(array, &elementType));
    LONG indices[1] = {index};
    Variant out;
    HRESULT hr;
    if (elementType == VT_VARIANT) {
        hr = SafeArrayGetElement(array, indices, static_cast<VARIANT*>(&out));
    } else if (elementType == VT_DECIMAL) {
        DECIMAL d;
        hr = SafeArrayGetElement(array, indices, &d);
        if (SUCCEEDED(hr)) out.decVal = d, out.vt = VT_DECIMAL;
    } else {
        // The value lands at the start of the union; vt is set once it is owned.
        hr = SafeArrayGetElement(array, indices, &out.llVal);
        if (SUCCEEDED(hr)) out.vt = elementType;
    }
    if (hr == DISP_E_BADINDEX) throw VariantError::badIndex();
    check(hr);
    return out;
}

void Variant::set(std::int32_t index, const Variant& value) {
    SAFEARRAY* array = vectorOf(*this);
    VARTYPE elementType;
    check(SafeArrayGetVartype(array, &elementType));
    LONG indices[1] = {index};
    void* cell;
    if (SafeArrayPtrOfIndex(array, indices, &cell) == DISP_E_BADINDEX) throw VariantError::badIndex();
    HRESULT hr;
    if (elementType == VT_VARIANT) {
        hr = SafeArrayPutElement(array, indices, static_cast<const VARIANT*>(&value));
    } else {
        Variant item = coerced(value, elementType, VarTypeName(elementType));
        if (elementType == VT_BSTR) {
            hr = SafeArrayPutElement(array, indices, item.bstrVal);
        } else if (elementType == VT_UNKNOWN || elementType == VT_DISPATCH) {
            hr = SafeArrayPutElement(array, indices, item.punkVal);
        } else if (elementType == VT_DECIMAL) {
            DECIMAL d = item.decVal;
            d.wReserved = 0;
            hr = SafeArrayPutElement(array, indices, &d);
        } else {
            hr = SafeArrayPutElement(array, indices, &item.llVal);
        }
    }
    check(hr);
}

Bytes Variant::toBytes() const {
    const VARIANT& d = dereferenced(*this);
    if (!(d.vt & VT_ARRAY)) throw VariantError::typeCast(VarTypeName(d.vt), "Array Byte");
    SAFEARRAY* array = arrayOf(d);
    VARTYPE elementType;
    if (FAILED(SafeArrayGetVartype(array, &elementType)) || (elementType != VT_UI1 && elementType != VT_I1))
        throw VariantError::typeCast(VarTypeName(d.vt), "Array Byte");
    auto* bytes = static_cast<const std::uint8_t*>(array->pvData);
    return Bytes(bytes, bytes + SafeArrayElementCount(array));
}

std::int32_t Variant::toInt32() const { return coerced(*this, VT_I4, "Integer").lVal; }

std::int64_t Variant::toInt64() const { return coerced(*this, VT_I8, "Int64").llVal; }

double Variant::toDouble() const { return coerced(*this, VT_R8, "Double").dblVal; }

OleDate Variant::toDate() const { return OleDate{coerced(*this, VT_DATE, "Date").date}; }

bool Variant::toBool() const { return coerced(*this, VT_BOOL, "Boolean").boolVal != VARIANT_FALSE; }

Bstr Variant::toBstr() const {
    Variant text = coerced(*this, VT_BSTR, "OleStr", VARIANT_ALPHABOOL);
    return Bstr::attach(std::exchange(text.bstrVal, nullptr));
}

std::string Variant::toText() const {
    Variant text = coerced(*this, VT_BSTR, "String", VARIANT_ALPHABOOL);
    return text::Utf16ToUtf8(BstrView(text.bstrVal));
}

std::string Variant::toTextOrEmpty() const { return isNull() ? std::string() : toText(); }

Value Variant::toValue() const {
    Variant v;
    check(VariantCopyInd(&v, &dereferenced(*this)));
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return Value();
    case VT_I1: return Value(std::int64_t{v.cVal});
    case VT_UI1: return Value(std::int64_t{v.bVal});
    case VT_I2: return Value(std::int64_t{v.iVal});
    case VT_UI2: return Value(std::int64_t{v.uiVal});
    case VT_I4:
    case VT_INT: return Value(std::int64_t{v.lVal});
    case VT_UI4:
    case VT_UINT: return Value(std::int64_t{v.ulVal});
    case VT_I8: return Value(std::int64_t{v.llVal});
    case VT_UI8:
        if (v.ullVal > static_cast<std::uint64_t>(INT64_MAX)) throw VariantError::overflow("UInt64", "Int64");
        return Value(static_cast<std::int64_t>(v.ullVal));
    case VT_R4: return Value(double{v.fltVal});
    case VT_R8: return Value(v.dblVal);
    case VT_CY: return Value(Decimal{detail::exactToText(detail::normalized({v.cyVal.int64, 4}))});
    case VT_DECIMAL: return Value(Decimal{DecimalToText(v.decVal)});
    case VT_BSTR: return Value(v.toText());
    case VT_DATE: return Value(OleDate{v.date});
    case VT_BOOL: return Value(v.boolVal != VARIANT_FALSE);
    case VT_ARRAY | VT_UI1: return Value(v.toBytes());
    default: throw VariantError::invalidCast();
    }
}

}  // namespace oriel
