// VARIANT <-> JSON. Plain JSON values map naturally; tagged objects carry what
// JSON cannot say:
//   null                      <-> VT_NULL
//   true / false              <-> VT_BOOL (-1 / 0)
//   integer                   ->  VT_I4 when it fits, else VT_I8 (VT_R8 beyond 64 bits)
//   other number              ->  VT_R8
//   string (UTF-8)            <-> VT_BSTR (UTF-16)
//   [ ... ]                   <-> VT_ARRAY | VT_VARIANT, lower bound 0
//   {"$date": "2026-03-01T08:05:09"}   <-> VT_DATE (".zzz" when there are
//                                 milliseconds; a number of days for dates
//                                 outside the years 100 to 9999)
//   {"$packet": "<?xml ..."}  <-> VT_ARRAY | VT_UI1 holding XML text (UTF-8)
//   {"$bytes": "base64"}      <-> any other byte array
//   {"$empty": true}          <-> VT_EMPTY
// Going out, every integer type is a JSON integer, R4/CY/DECIMAL are numbers,
// other arrays are JSON arrays (nested for several dimensions), and values
// JSON cannot carry (interfaces, VT_ERROR) are null.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/automation/variant.h"

namespace oriel::host {

// Throws HostError (400, E_INVALIDARG) for an unknown tagged object or a
// tagged value that does not parse.
Variant variantFromJson(const nlohmann::json& value);
nlohmann::json jsonFromVariant(const VARIANT& value);

// Byte arrays whose text is a data packet travel as $packet.
bool looksLikePacket(const Bytes& bytes);

}  // namespace oriel::host
