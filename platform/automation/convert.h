// Text to number and date conversions of the business code, with the
// platform's messages (ConvertError).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/value.h"

namespace oriel {

// Decimal digits with an optional sign, or "$" and hex digits; leading blanks
// allowed, nothing after the number. "'%s' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
std::optional<std::int32_t> TryStrToInt(std::string_view text);
std::optional<std::int64_t> TryStrToInt64(std::string_view text);
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);

// Decimal notation with optional exponent, "." as the decimal point, blanks
// around ignored. "'%s' is not a valid floating point value".
double StrToFloat(std::string_view text);
std::optional<double> TryStrToFloat(std::string_view text);

// See ParseOleDate. "'%s' is not a valid date and time".
OleDate StrToDateTime(std::string_view text);

std::string IntToStr(std::int64_t value);
// 15 significant digits, no trailing zeros, exponent form "1E20" / "1E-7"
// for very large or small magnitudes.
std::string FloatToStr(double value);
// The same with `precision` significant digits (7 for single precision).
std::string FormatFloatDigits(double value, int precision);

}  // namespace oriel
