#include "platform/packet/value_coerce.h"

#include "platform/automation/convert.h"
#include "platform/automation/errors.h"
#include "platform/automation/variant.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace oriel::packet {
namespace {

std::string shortestText(double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

bool isPlainDecimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
    if (i == s.size()) return true;
    if (s[i++] != '.') return false;
    const std::size_t frac = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i == s.size() && i > frac;
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string valueAsString(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return {};
        case Value::Kind::Text: return v.text();
        case Value::Kind::Decimal: return v.decimal().text;
        case Value::Kind::Binary: return std::string(v.binary().begin(), v.binary().end());
        default: return Variant(v).toText();
    }
}

std::int32_t valueAsInteger(const Value& v) {
    if (v.isNull()) return 0;
    return Variant(v).toInt32();
}

std::int64_t valueAsLargeInt(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return 0;
        case Value::Kind::Integer: return v.integer();
        case Value::Kind::Text: return StrToInt64(v.text());
        case Value::Kind::Decimal:
            if (auto n = TryStrToInt64(v.decimal().text)) return *n;
            [[fallthrough]];
        default: {
            const double d = std::nearbyint(valueAsFloat(v));
            if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
                throw VariantError::overflow("Double", "Int64");
            return static_cast<std::int64_t>(d);
        }
    }
}

double valueAsFloat(const Value& v) {
    if (v.isNull()) return 0;
    if (v.kind() == Value::Kind::Integer) return static_cast<double>(v.integer());
    if (v.kind() == Value::Kind::Double) return v.real();
    return Variant(v).toDouble();
}

OleDate valueAsDateTime(const Value& v) {
    if (v.isNull()) return OleDate{0};
    if (v.kind() == Value::Kind::Date) return v.date();
    return Variant(v).toDate();
}

bool valueAsBoolean(const Value& v) {
    if (v.isNull()) return false;
    if (v.kind() == Value::Kind::Boolean) return v.boolean();
    return Variant(v).toBool();
}

Value coerceToField(const Field& field, const Value& v) {
    if (v.isNull()) return v;
    switch (field.type) {
        case FieldType::Int16:
        case FieldType::Int32: {
            const std::int64_t n = v.kind() == Value::Kind::Integer ? v.integer() : valueAsInteger(v);
            const std::int64_t lo = field.type == FieldType::Int16 ? -32768 : std::numeric_limits<std::int32_t>::min();
            const std::int64_t hi = field.type == FieldType::Int16 ? 32767 : std::numeric_limits<std::int32_t>::max();
            if (n < lo || n > hi)
                throw ConvertError("Value " + std::to_string(n) + " is out of range for field '" + field.name + "'");
            return Value(n);
        }
        case FieldType::Int64:
            return Value(valueAsLargeInt(v));
        case FieldType::Double:
        case FieldType::Money:
            return Value(valueAsFloat(v));
        case FieldType::Fixed:
            switch (v.kind()) {
                case Value::Kind::Decimal: return v;
                case Value::Kind::Integer: return Value(Decimal{std::to_string(v.integer())});
                case Value::Kind::Text: {
                    const std::string t = trimmed(v.text());
                    if (isPlainDecimal(t)) return Value(Decimal{t});
                    return Value(Decimal{shortestText(StrToFloat(t))});
                }
                default: {
                    const double d = valueAsFloat(v);
                    if (!std::isfinite(d)) throw ConvertError::invalidFloat(valueAsString(v));
                    return Value(Decimal{shortestText(d)});
                }
            }
        case FieldType::String:
        case FieldType::WideString:
        case FieldType::Memo:
            return v.kind() == Value::Kind::Text ? v : Value(valueAsString(v));
        case FieldType::Boolean:
            return Value(valueAsBoolean(v));
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::DateTime:
            return Value(valueAsDateTime(v));
        case FieldType::Binary:
        case FieldType::Graphic:
            if (v.kind() == Value::Kind::Binary) return v;
            if (v.kind() == Value::Kind::Text) return Value(Bytes(v.text().begin(), v.text().end()));
            throw VariantError::invalidCast();
        case FieldType::Nested:
            break;
    }
    throw PacketError("field '" + field.name + "' is a nested dataset and holds no value of its own");
}

}  // namespace oriel::packet
