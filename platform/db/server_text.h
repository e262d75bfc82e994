// Internal: values in the text form PostgreSQL sends and receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/value.h"

namespace oriel::db {

// "2026-03-01 08:05:09[.123456][+08[:00]]", "2026-03-01" or "08:05:09[.5]";
// nullopt for anything else (infinity, BC, years beyond OLE's range).
std::optional<OleDate> parseServerDateTime(std::string_view text);
// "2026-03-01 08:05:09" or "2026-03-01 08:05:09.250", for binding.
std::string serverTimestampText(OleDate date);
// A server timestamp shown the platform's way: "yyyy-mm-dd hh:nn:ss",
// "yyyy-mm-dd" when the time is midnight; fractions of a second dropped.
std::string displayServerDateTime(std::string_view text);
// A server numeric in its shortest form: "12.50" -> "12.5", "3.000" -> "3".
std::string trimDecimalText(std::string_view text);
// Shortest text that reads back as the same double ("0.1", "1e+20").
std::string doubleText(double value);

}  // namespace oriel::db
