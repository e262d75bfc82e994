#include "host/json_variant.h"

#include <cmath>
#include <cstring>
#include <new>
#include <limits>
#include <string>
#include <vector>

#include "host/base64.h"
#include "host/host_error.h"
#include "platform/automation/oledate.h"
#include "platform/text/encoding.h"

namespace oriel::host {
namespace {

using nlohmann::json;

[[noreturn]] void badValue(const std::string& message) { throw HostError(400, E_INVALIDARG, message); }

Variant dateFromJson(const json& tag) {
    if (tag.is_number()) return Variant(OleDate{tag.get<double>()});
    if (!tag.is_string()) badValue("$date takes a text \"yyyy-mm-ddThh:nn:ss\" or a number of days");
    std::string text = tag.get<std::string>();
    auto t = text.find('T');
    if (t != std::string::npos) text[t] = ' ';
    auto date = TryParseOleDate(text);
    if (!date) badValue("'" + tag.get<std::string>() + "' is not a valid date and time");
    return Variant(*date);
}

json jsonOfDate(DATE days) {
    DateTimeParts p;
    try {
        p = OleDateToParts(OleDate{days});
    } catch (const std::exception&) {
        return json{{"$date", days}};
    }
    char buf[40];
    if (p.millisecond)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                      p.minute, p.second, p.millisecond);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                      p.second);
    return json{{"$date", buf}};
}

Variant taggedFromJson(const json& object) {
    if (object.size() != 1) badValue("a tagged value has exactly one member ($date, $packet, $bytes or $empty)");
    const std::string& key = object.begin().key();
    const json& tag = object.begin().value();
    if (key == "$date") return dateFromJson(tag);
    if (key == "$packet") {
        if (!tag.is_string()) badValue("$packet takes the packet's XML text");
        const auto& text = tag.get_ref<const std::string&>();
        // Straight into the array, without a Bytes copy on the way.
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(text.size()));
        if (!array) throw std::bad_alloc();
        if (!text.empty()) std::memcpy(array->pvData, text.data(), text.size());
        Variant out;
        out.vt = VT_ARRAY | VT_UI1;
        out.parray = array;
        return out;
    }
    if (key == "$bytes") {
        if (!tag.is_string()) badValue("$bytes takes base64 text");
        auto bytes = base64Decode(tag.get_ref<const std::string&>());
        if (!bytes) badValue("$bytes is not valid base64");
        return Variant(*bytes);
    }
    if (key == "$empty") {
        if (tag != true) badValue("$empty takes true");
        return Variant();
    }
    badValue("unknown tagged value \"" + key + "\" (expected $date, $packet, $bytes or $empty)");
}

json jsonOfScalar(const VARIANT& v);

bool isPacketText(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return (text.starts_with("<?xml") || text.starts_with("<DATAPACKET")) && text::IsValidUtf8(text);
}

// Reads the elements of dimension `dim` (1 = leftmost) at the indices fixed
// so far; the leftmost dimension is the outermost JSON array.
json jsonOfArrayDimension(SAFEARRAY* array, VARTYPE elementType, UINT dim, std::vector<LONG>& indices) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, dim, &lower);
    SafeArrayGetUBound(array, dim, &upper);
    json out = json::array();
    for (LONG i = lower; i <= upper; ++i) {
        indices[dim - 1] = i;
        if (dim < indices.size()) {
            out.push_back(jsonOfArrayDimension(array, elementType, dim + 1, indices));
            continue;
        }
        Variant element;
        HRESULT hr;
        if (elementType == VT_VARIANT) {
            hr = SafeArrayGetElement(array, indices.data(), static_cast<VARIANT*>(&element));
        } else if (elementType == VT_DECIMAL) {
            hr = SafeArrayGetElement(array, indices.data(), &element.decVal);
            element.vt = VT_DECIMAL;
        } else {
            // Every other element fits the value union, which starts at the
            // same address whatever its member.
            hr = SafeArrayGetElement(array, indices.data(), &element.llVal);
            if (SUCCEEDED(hr)) element.vt = elementType;
        }
        out.push_back(SUCCEEDED(hr) ? jsonOfScalar(element) : json());
    }
    return out;
}

json jsonOfArray(const VARIANT& v) {
    SAFEARRAY* array = v.parray;
    if (!array) return json::array();
    VARTYPE elementType = v.vt & VT_TYPEMASK;
    UINT dims = SafeArrayGetDim(array);
    if (dims == 1 && (elementType == VT_UI1 || elementType == VT_I1)) {
        // A packet's text is copied once, into the JSON string; packets run
        // to tens of megabytes.
        const std::string_view text(static_cast<const char*>(array->pvData), SafeArrayElementCount(array));
        if (isPacketText(text)) return json{{"$packet", std::string(text)}};
        const auto* data = static_cast<const std::uint8_t*>(array->pvData);
        return json{{"$bytes", base64Encode(Bytes(data, data + text.size()))}};
    }
    std::vector<LONG> indices(dims, 0);
    return jsonOfArrayDimension(array, elementType, 1, indices);
}

json jsonOfScalar(const VARIANT& v) {
    if (v.vt & VT_BYREF) {
        Variant target;
        if (FAILED(VariantCopyInd(&target, &v))) return json();
        return jsonOfScalar(target);
    }
    if (v.vt & VT_ARRAY) return jsonOfArray(v);
    switch (v.vt) {
    case VT_EMPTY: return json{{"$empty", true}};
    case VT_NULL: return json();
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4:
    case VT_INT: return v.lVal;
    case VT_UI4:
    case VT_UINT: return v.ulVal;
    case VT_I8: return v.llVal;
    case VT_UI8: return v.ullVal;
    case VT_R4: return std::isfinite(v.fltVal) ? json(v.fltVal) : json();
    case VT_R8: return std::isfinite(v.dblVal) ? json(v.dblVal) : json();
    case VT_CY: return static_cast<double>(v.cyVal.int64) / 10000.0;
    case VT_DECIMAL: return std::stod(DecimalToText(v.decVal));
    case VT_DATE: return jsonOfDate(v.date);
    case VT_BSTR: return text::Utf16ToUtf8Lenient(std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)));
    case VT_BOOL: return v.boolVal != VARIANT_FALSE;
    default: return json();  // interfaces and error codes have no JSON form
    }
}

}  // namespace

bool looksLikePacket(const Bytes& bytes) {
    return isPacketText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// Arrays nest no deeper than this: the conversion recurses, and a body of
// brackets must not exhaust a worker's stack.
constexpr int kMaxNesting = 64;

Variant fromJson(const json& value, int depth) {
    switch (value.type()) {
    case json::value_t::null: return Variant::Null();
    case json::value_t::boolean: return Variant(value.get<bool>());
    case json::value_t::number_integer: {
        auto n = value.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
            return Variant(static_cast<std::int32_t>(n));
        return Variant(n);
    }
    case json::value_t::number_unsigned: {
        auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return Variant(static_cast<std::int32_t>(n));
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Variant(static_cast<std::int64_t>(n));
        return Variant(static_cast<double>(n));
    }
    case json::value_t::number_float: return Variant(value.get<double>());
    case json::value_t::string: {
        try {
            return Variant(value.get_ref<const std::string&>());
        } catch (const text::EncodingError&) {
            badValue("text is not valid UTF-8");
        }
    }
    case json::value_t::array: {
        if (depth >= kMaxNesting) badValue("arrays nest deeper than " + std::to_string(kMaxNesting) + " levels");
        std::vector<Variant> items;
        items.reserve(value.size());
        for (const auto& item : value) items.push_back(fromJson(item, depth + 1));
        return Variant(items);
    }
    case json::value_t::object: return taggedFromJson(value);
    default: badValue("unsupported JSON value");
    }
}

}  // namespace

Variant variantFromJson(const json& value) { return fromJson(value, 0); }

json jsonFromVariant(const VARIANT& value) { return jsonOfScalar(value); }

}  // namespace oriel::host
