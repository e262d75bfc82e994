#include "platform/db/binding.h"

#include <cstdlib>

#include "platform/automation/convert.h"
#include "platform/db/pg_types.h"
#include "platform/db/server_text.h"

namespace oriel::db {
namespace {

using namespace pg;

unsigned declaredOid(FieldType t) {
    switch (t) {
        case ftSmallint: return kInt2;
        case ftInteger: case ftWord: case ftAutoInc: return kInt4;
        case ftLargeint: return kInt8;
        case ftBoolean: return kBool;
        case ftFloat: case ftCurrency: return kFloat8;
        case ftBCD: case ftFMTBcd: return kNumeric;
        case ftDate: case ftDateTime: case ftTimeStamp: return kTimestamp;
        case ftTime: return kTime;
        default: return isBinaryType(t) ? kBytea : 0;
    }
}

std::string textOf(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Integer: return std::to_string(v.integer());
        case Value::Kind::Double: return doubleText(v.real());
        case Value::Kind::Decimal: return v.decimal().text;
        case Value::Kind::Text: return v.text();
        case Value::Kind::Date: return serverTimestampText(v.date());
        case Value::Kind::Boolean: return v.boolean() ? "1" : "0";
        case Value::Kind::Binary: return std::string(v.binary().begin(), v.binary().end());
        case Value::Kind::Null: break;
    }
    return {};
}

}  // namespace

BoundParam bindValue(const Value& value, FieldType declared) {
    BoundParam b;
    const bool emptyText = value.kind() == Value::Kind::Text && value.text().empty();
    if (value.isNull() || emptyText) {
        b.oid = declaredOid(declared);
        return b;
    }
    b.null = false;
    b.data = textOf(value);
    if (isStringType(declared) && value.kind() != Value::Kind::Binary) return b;  // untyped text
    switch (value.kind()) {
        case Value::Kind::Integer: {
            auto i = value.integer();
            b.oid = i >= INT32_MIN && i <= INT32_MAX ? kInt4 : kInt8;
            b.typedByValue = true;
            break;
        }
        case Value::Kind::Double: b.oid = kFloat8; b.typedByValue = true; break;
        case Value::Kind::Decimal: b.oid = kNumeric; b.typedByValue = true; break;
        case Value::Kind::Date: b.oid = kTimestamp; b.typedByValue = true; break;
        case Value::Kind::Boolean: b.oid = declared == ftBoolean ? kBool : 0; break;
        case Value::Kind::Binary: b.oid = kBytea; b.binary = true; break;
        case Value::Kind::Text: b.oid = declaredOid(declared); break;
        case Value::Kind::Null: break;
    }
    return b;
}

LibpqParams::LibpqParams(const std::vector<BoundParam>& params) {
    types.reserve(params.size());
    values.reserve(params.size());
    lengths.reserve(params.size());
    formats.reserve(params.size());
    for (const auto& p : params) {
        types.push_back(p.oid);
        values.push_back(p.null ? nullptr : p.data.c_str());
        lengths.push_back(static_cast<int>(p.data.size()));
        formats.push_back(p.binary ? 1 : 0);
    }
}

bool loosenParameterTypes(std::vector<BoundParam>& params, const std::string& sqlState, const std::string& message) {
    bool changed = false;
    const bool polymorphic = sqlState == "42804" && message.find("polymorphic") != std::string::npos;
    if (sqlState == "42P18" || polymorphic) {  // indeterminate_datatype, NVL/DECODE(untyped, ...)
        std::size_t dollar = message.rfind('$');
        std::size_t n = dollar == std::string::npos ? 0 : std::strtoul(message.c_str() + dollar + 1, nullptr, 10);
        if (n >= 1 && n <= params.size()) {
            if (params[n - 1].oid == 0) params[n - 1].oid = kText, changed = true;
        } else {
            for (auto& p : params)
                if (p.oid == 0) p.oid = kText, changed = true;
        }
    } else if (sqlState == "42883" || sqlState == "42725") {  // undefined_function, ambiguous_function
        for (auto& p : params)
            if (p.typedByValue && p.oid != 0) p.oid = 0, p.typedByValue = false, changed = true;
    }
    return changed;
}

}  // namespace oriel::db
