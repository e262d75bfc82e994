// VARIANT: the OLE Automation value, with the coercions the server needs, and
// the owning wrapper `Variant`. Conversions follow the platform's variant
// rules and raise its messages (errors.h):
//   Null to a number, date or text: VariantError "Could not convert variant of
//   type (Null) into type (Integer)"; Empty is 0, "" or false;
//   text to a number: "'x' is not a valid integer value" / "... floating
//   point value"; text to a date: "'x' is not a valid date and time";
//   double to integer rounds half to even; booleans are -1 / 0 as numbers and
//   "True" / "False" as text; dates as text are "yyyy-mm-dd hh:nn:ss" with the
//   time left out when it is midnight.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult.h"
#include "platform/automation/safearray.h"
#include "platform/automation/unknown.h"
#include "platform/automation/value.h"

namespace oriel {

using DATE = double;
using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// Currency: a 64-bit integer scaled by 10000.
union CY {
    struct {
        std::uint32_t Lo;
        std::int32_t Hi;
    };
    std::int64_t int64;
};

// 96-bit unsigned mantissa, a power-of-ten scale (0..28) and a sign byte
// (0x80 negative). Overlays the whole VARIANT, its first word being vt.
struct DECIMAL {
    std::uint16_t wReserved;
    std::uint8_t scale;
    std::uint8_t sign;
    std::uint32_t Hi32;
    std::uint64_t Lo64;
};
constexpr std::uint8_t DECIMAL_NEG = 0x80;

struct VARIANT;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
struct VARIANT {
    union {
        struct {
            VARTYPE vt;
            std::uint16_t wReserved1;
            std::uint16_t wReserved2;
            std::uint16_t wReserved3;
            union {
                std::int64_t llVal;
                std::int32_t lVal;
                std::uint8_t bVal;
                std::int16_t iVal;
                float fltVal;
                double dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                std::int8_t cVal;
                std::uint16_t uiVal;
                std::uint32_t ulVal;
                std::uint64_t ullVal;
                std::int32_t intVal;
                std::uint32_t uintVal;
                std::uint8_t* pbVal;
                std::int16_t* piVal;
                std::int32_t* plVal;
                std::int64_t* pllVal;
                float* pfltVal;
                double* pdblVal;
                VARIANT_BOOL* pboolVal;
                SCODE* pscode;
                CY* pcyVal;
                DATE* pdate;
                BSTR* pbstrVal;
                IUnknown** ppunkVal;
                IDispatch** ppdispVal;
                SAFEARRAY** pparray;
                VARIANT* pvarVal;
                DECIMAL* pdecVal;
                void* byref;
                struct {
                    void* pvRecord;
                    void* pRecInfo;
                } brecVal;
            };
        };
        DECIMAL decVal;
    };
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*));

// VariantChangeType flags.
constexpr std::uint16_t VARIANT_NOVALUEPROP = 0x01;
constexpr std::uint16_t VARIANT_ALPHABOOL = 0x02;  // booleans to text as "True"/"False"

void VariantInit(VARIANT* v);
// Frees what v owns and leaves it VT_EMPTY. DISP_E_BADVARTYPE for an unknown vt.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then deep-copies src (BSTRs, arrays; interfaces AddRef'd).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but follows VT_BYREF to the referenced value.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Coerces src to vt into dest (dest may be src). Text is parsed and written in
// the invariant forms above. DISP_E_TYPEMISMATCH when the value cannot be
// read as vt (Null, bad text, arrays), DISP_E_OVERFLOW when it does not fit,
// DISP_E_BADVARTYPE for an unsupported vt. dest is untouched on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt);

// The platform's name of a variant type, for messages: "Empty", "Null",
// "Smallint", "Integer", "Single", "Double", "Currency", "Date", "OleStr",
// "Dispatch", "Error", "Boolean", "Variant", "Unknown", "Decimal",
// "ShortInt", "Byte", "Word", "LongWord", "Int64", ...; arrays read
// "Array Byte", references "ByRef Integer".
std::string VarTypeName(VARTYPE vt);
// VT_I1 .. VT_UI8, VT_INT, VT_UINT.
bool IsIntegerVarType(VARTYPE vt);

// Owning VARIANT. Copies are deep; destruction clears.
class Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    Variant(std::int32_t v);
    Variant(std::int16_t v);
    Variant(std::int64_t v);        // VT_I8
    Variant(double v);
    Variant(bool v);                 // VT_BOOL, -1 / 0
    Variant(std::string_view utf8);  // VT_BSTR; throws text::EncodingError on invalid UTF-8
    Variant(const char* utf8) : Variant(std::string_view(utf8 ? utf8 : "")) {}
    Variant(const std::string& utf8) : Variant(std::string_view(utf8)) {}
    Variant(const Bstr& text);       // VT_BSTR copy
    Variant(OleDate v);              // VT_DATE
    // Null -> VT_NULL, Integer -> VT_I4 (VT_I8 beyond 32 bits), Double ->
    // VT_R8, Decimal -> VT_DECIMAL (VT_R8 when it does not fit 96 bits),
    // Text -> VT_BSTR, Date -> VT_DATE, Boolean -> VT_BOOL, Binary -> byte array.
    Variant(const Value& v);
    Variant(const Bytes& bytes);                 // VT_ARRAY | VT_UI1, lower bound 0
    Variant(const std::vector<Variant>& items);  // VT_ARRAY | VT_VARIANT, lower bound 0
    explicit Variant(const VARIANT& v);          // deep copy

    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant() { VariantClear(this); }

    static Variant Null();
    // An array of n empty VARIANTs, lower bound 0.
    static Variant Array(std::uint32_t n);
    // Takes over what v holds and leaves v empty.
    static Variant attach(VARIANT& v);
    // Gives up what this holds; the caller clears the result.
    VARIANT detach();
    // Clears and returns this for an out parameter.
    VARIANT* out();
    void clear() { VariantClear(this); }

    VARTYPE type() const { return vt; }
    bool isEmpty() const;
    bool isNull() const;
    bool isArray() const;

    // One-dimensional arrays. Indices are real indices (lower bound counts).
    // VariantError "Variant is not an array" / "Variant or safe array index
    // out of bounds".
    std::int32_t count() const;
    std::int32_t lowerBound() const;
    std::int32_t upperBound() const;
    Variant get(std::int32_t index) const;
    void set(std::int32_t index, const Variant& value);

    // Byte array contents; VariantError unless VT_ARRAY | VT_UI1.
    Bytes toBytes() const;

    std::int32_t toInt32() const;
    std::int64_t toInt64() const;
    double toDouble() const;
    std::string toText() const;      // UTF-8; Null raises
    std::string toTextOrEmpty() const;  // as toText, but Null gives ""
    Bstr toBstr() const;
    OleDate toDate() const;
    bool toBool() const;
    // Empty and Null -> null; integers -> Integer; R4/R8 -> Double; CY and
    // DECIMAL -> Decimal; BSTR -> Text; DATE -> Date; BOOL -> Boolean;
    // byte array -> Binary; anything else raises "Invalid variant type conversion".
    Value toValue() const;
};

// Decimal text ("-12.50") to DECIMAL and back; false when it does not fit.
bool DecimalFromText(std::string_view text, DECIMAL* out);
std::string DecimalToText(const DECIMAL& value);

}  // namespace oriel
