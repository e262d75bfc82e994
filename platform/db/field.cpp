#include "platform/db/field.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/automation/convert.h"
#include "platform/automation/errors.h"
#include "platform/automation/variant.h"
#include "platform/db/column.h"
#include "platform/db/dataset.h"
#include "platform/db/errors.h"
#include "platform/db/server_text.h"
#include "platform/db/names.h"
#include "platform/db/pg_types.h"
#include "platform/text/ascii.h"

namespace oriel::db {
namespace {

using namespace pg;

constexpr int kLongString = 4000;

std::optional<std::int64_t> parseInt(std::string_view s) {
    std::int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

double parseDouble(std::string_view s) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
    if (s == "Infinity") return HUGE_VAL;
    if (s == "-Infinity") return -HUGE_VAL;
    if (s == "NaN") return NAN;
    throw ConvertError::invalidFloat(s);
}

// `text` is a cell of a libpq result, which ends in a NUL of its own: it is
// read in place, not copied to get one.
template <typename Out>
Out unescapeBytea(std::string_view text) {
    size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text.data()), &n);
    if (!raw) throw DatabaseError("out of memory reading a binary value");
    Out out(raw, raw + n);
    PQfreemem(raw);
    return out;
}

std::int32_t toInt32(std::int64_t v, std::string_view text) {
    if (v < INT32_MIN || v > INT32_MAX) throw ConvertError::invalidInteger(text);
    return static_cast<std::int32_t>(v);
}

// Half to even, as the platform rounds.
std::int64_t roundToInt64(double d, std::string_view text) {
    double r = std::nearbyint(d);
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) throw ConvertError::invalidInteger(text);
    return static_cast<std::int64_t>(r);
}

bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }


}  // namespace

std::string oracleColumnName(std::string_view serverName) {
    for (char c : serverName)
        if (isUpperAscii(c)) return std::string(serverName);
    return text::AsciiUpper(serverName);
}

ColumnType columnType(unsigned oid, int typmod, bool floats) {
    ColumnType c;
    switch (oid) {
        case kInt2: c.type = ftSmallint; break;
        case kInt4: case kOid: c.type = ftInteger; break;
        case kInt8: c.type = ftLargeint; break;
        case kFloat4: case kFloat8: c.type = ftFloat; break;
        case kNumeric:
            if (typmod >= 4) {
                c.precision = ((typmod - 4) >> 16) & 0xffff;
                c.scale = (typmod - 4) & 0x7ff;
            }
            if (c.precision > 0 && c.precision <= 9 && c.scale == 0) c.type = ftInteger;
            else if (floats) c.type = ftFloat;
            else c.type = ftFMTBcd, c.size = c.scale;
            break;
        case kVarchar: case kBpchar:
            c.type = ftString;
            c.size = typmod >= 4 ? typmod - 4 : kLongString;
            c.sizeDeclared = typmod >= 4;
            break;
        case kTimestamp: case kTimestampTz: case kDate: c.type = ftDateTime; break;
        case kTime: case kTimeTz: c.type = ftTime; break;
        case kBool: c.type = ftBoolean; break;
        case kBytea: c.type = ftBlob; break;
        default: c.type = ftString; c.size = kLongString; break;
    }
    return c;
}

Value cellValue(std::string_view text, FieldType type) {
    switch (type) {
        case ftSmallint: case ftInteger: case ftLargeint:
            if (auto v = parseInt(text)) return Value(*v);
            return Value(roundToInt64(parseDouble(text), text));
        case ftFloat: return Value(parseDouble(text));
        case ftFMTBcd: return Value(Decimal{std::string(text)});
        case ftDateTime: case ftTime:
            if (auto d = parseServerDateTime(text)) return Value(*d);
            throw ConvertError::invalidDateTime(text);
        case ftBoolean: return Value(!text.empty() && text[0] == 't');
        case ftBlob: return Value(unescapeBytea<Bytes>(text));
        default: return Value(std::string(text));
    }
}

Value convertToType(const Value& value, FieldType type) {
    if (value.isNull() || type == ftUnknown) return value;
    if (isIntegerType(type)) {
        if (value.kind() == Value::Kind::Integer) return value;
        if (type == ftLargeint) return Value(Variant(value).toInt64());
        return Value(static_cast<std::int64_t>(Variant(value).toInt32()));
    }
    if (isFloatType(type)) return value.kind() == Value::Kind::Double ? value : Value(Variant(value).toDouble());
    if (isStringType(type)) return value.kind() == Value::Kind::Text ? value : Value(Variant(value).toText());
    if (isDateTimeType(type)) return value.kind() == Value::Kind::Date ? value : Value(Variant(value).toDate());
    if (type == ftBoolean) return value.kind() == Value::Kind::Boolean ? value : Value(Variant(value).toBool());
    return value;
}

bool Field::isNull() const {
    const Dataset& d = *owner_;
    return d.rowCount_ == 0 || PQgetisnull(d.result_.get(), d.row_, column_);
}

std::string_view Field::text() const {
    const Dataset& d = *owner_;
    if (d.rowCount_ == 0) return {};
    return std::string_view(PQgetvalue(d.result_.get(), d.row_, column_),
                            static_cast<std::size_t>(PQgetlength(d.result_.get(), d.row_, column_)));
}

std::string Field::asString() const {
    if (isNull()) return {};
    std::string_view t = text();
    switch (type_) {
        case ftFloat: return FloatToStr(parseDouble(t));
        case ftFMTBcd: return trimDecimalText(t);
        case ftInteger: case ftSmallint: case ftLargeint:
            return oid_ == kNumeric ? trimDecimalText(t) : std::string(t);
        case ftDateTime: case ftTime: return displayServerDateTime(t);
        case ftBoolean: return t == "t" ? "True" : "False";
        case ftBlob: return unescapeBytea<std::string>(t);
        default: return std::string(t);
    }
}

std::int32_t Field::asInteger() const {
    if (isNull()) return 0;
    std::string_view t = text();
    if (isStringType(type_)) return StrToInt(t);
    return toInt32(asLargeInt(), t);
}

std::int64_t Field::asLargeInt() const {
    if (isNull()) return 0;
    std::string_view t = text();
    switch (type_) {
        case ftSmallint: case ftInteger: case ftLargeint:
            if (auto v = parseInt(t)) return *v;
            return roundToInt64(parseDouble(t), t);
        case ftFloat: case ftFMTBcd: return roundToInt64(parseDouble(t), t);
        case ftBoolean: return t == "t" ? 1 : 0;
        case ftString: return StrToInt64(t);
        default: throw DatabaseError("Cannot access field '" + name_ + "' as type Integer");
    }
}

double Field::asFloat() const {
    if (isNull()) return 0;
    std::string_view t = text();
    switch (type_) {
        case ftSmallint: case ftInteger: case ftLargeint: case ftFloat: case ftFMTBcd: return parseDouble(t);
        case ftDateTime: case ftTime: return asDateTime().days;
        case ftBoolean: return t == "t" ? 1 : 0;
        case ftString: return StrToFloat(t);
        default: throw DatabaseError("Cannot access field '" + name_ + "' as type Float");
    }
}

OleDate Field::asDateTime() const {
    if (isNull()) return {};
    std::string_view t = text();
    switch (type_) {
        case ftDateTime: case ftTime:
            if (auto d = parseServerDateTime(t)) return *d;
            throw ConvertError::invalidDateTime(t);
        case ftSmallint: case ftInteger: case ftLargeint: case ftFloat: case ftFMTBcd: return OleDate{parseDouble(t)};
        case ftString: return StrToDateTime(t);
        default: throw DatabaseError("Cannot access field '" + name_ + "' as type DateTime");
    }
}

bool Field::asBoolean() const {
    if (isNull()) return false;
    std::string_view t = text();
    switch (type_) {
        case ftBoolean: return t == "t";
        case ftString: {
            for (std::string_view yes : {"TRUE", "T", "Y", "YES", "1"})
                if (sameName(t, yes)) return true;
            for (std::string_view no : {"FALSE", "F", "N", "NO", "0"})
                if (sameName(t, no)) return false;
            throw ConvertError("'" + std::string(t) + "' is not a valid boolean value");
        }
        case ftDateTime: case ftTime: case ftBlob:
            throw DatabaseError("Cannot access field '" + name_ + "' as type Boolean");
        default: return asFloat() != 0;
    }
}

Value Field::asValue() const {
    if (isNull()) return Value();
    return cellValue(text(), type_);
}

}  // namespace oriel::db
