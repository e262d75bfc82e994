// Field names become XML attribute and element names in ROW elements; a name
// that is not a valid XML name is escaped as _xHHHH_ per character.
#pragma once

#include <string>
#include <string_view>

namespace oriel::packet {

inline constexpr const char* kRowStateAttr = "RowState";
// On a modified row: the fields that changed to null, as their XML names
// separated by blanks.
inline constexpr const char* kRowNullsAttr = "RowNulls";

// The XML name under which a field's values are written. Never equal to
// kRowStateAttr or kRowNullsAttr. Empty for an empty name.
std::string xmlNameFor(std::string_view fieldName);
bool isXmlName(std::string_view name);

}  // namespace oriel::packet
