// Values converted to what a packet field holds, and read back in the forms
// the business code asks for, with the platform's conversion rules and
// messages (platform/automation/convert.h, variant.h).
#pragma once

#include "platform/packet/packet.h"

#include <cstdint>
#include <string>

namespace oriel::packet {

// The value as `field` stores it: "12" for an i4 field becomes 12, 12.5 for a
// fixed field the decimal "12.5", a date for a string field its text, ...
// ConvertError / VariantError when it cannot be converted, PacketError for
// a nested field.
Value coerceToField(const Field& field, const Value& value);

// Reads; null gives "", 0, 0.0, date 0, false.
std::string valueAsString(const Value& v);
std::int32_t valueAsInteger(const Value& v);
std::int64_t valueAsLargeInt(const Value& v);
double valueAsFloat(const Value& v);
OleDate valueAsDateTime(const Value& v);
bool valueAsBoolean(const Value& v);

}  // namespace oriel::packet
