#include "platform/automation/value.h"

#include <string>

namespace oriel::packet {

std::string valueKindName(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Integer: return "integer";
        case Value::Kind::Double: return "floating point";
        case Value::Kind::Decimal: return "decimal";
        case Value::Kind::Text: return "text";
        case Value::Kind::Date: return "date";
        case Value::Kind::Boolean: return "boolean";
        case Value::Kind::Binary: return "binary";
    }
    return "?";
}

}  // namespace oriel::packet
