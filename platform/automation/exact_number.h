// Internal: an exact scaled integer (mantissa / 10^scale), the common ground
// of integers, currency, DECIMAL and decimal text in variant coercions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oriel {
struct DECIMAL;
}

namespace oriel::detail {

using Int128 = __int128;

struct ExactNumber {
    Int128 mantissa = 0;
    int scale = 0;  // 0..28
};

Int128 pow10(int n);
// Mantissa / 10^scale rounded half to even.
Int128 roundToInteger(const ExactNumber& n);
// Rescaled to `scale` digits (rounding half to even when digits are dropped);
// nothing when the mantissa overflows.
std::optional<ExactNumber> rescale(const ExactNumber& n, int scale);
// Trailing fraction zeros removed.
ExactNumber normalized(ExactNumber n);
// Plain decimal text "[-]digits[.digits]" (blanks and a leading "+" allowed
// around); nothing for exponents, more than 28 decimals or 36 digits.
std::optional<ExactNumber> parseExact(std::string_view text);
std::string exactToText(const ExactNumber& n);
double exactToDouble(const ExactNumber& n);
// 15 significant digits, as the platform reads a double into a decimal.
std::optional<ExactNumber> exactFromDouble(double value);
// A DECIMAL's value, and back; false (out untouched) when the mantissa needs
// more than 96 bits.
ExactNumber exactFromDecimal(const DECIMAL& value);
bool exactToDecimal(const ExactNumber& n, DECIMAL& out);

}  // namespace oriel::detail
