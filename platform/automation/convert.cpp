#include "platform/automation/convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/automation/errors.h"
#include "platform/automation/oledate.h"
#include "platform/text/ascii.h"

namespace oriel {
namespace {

// Leading blanks, a sign, then decimal digits or "$"/"0x" and hex digits;
// nothing after. Hex wraps into the type's width, as the platform's does.
template <typename T>
std::optional<T> parseInteger(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size() && text::IsBlank(s[pos])) ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    int base = 10;
    if (pos < s.size() && s[pos] == '$') {
        base = 16;
        ++pos;
    } else if (pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos == s.size()) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    unsigned long long magnitude = 0;
    const unsigned long long limit =
        base == 16 ? std::numeric_limits<U>::max()
                   : static_cast<unsigned long long>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    for (; pos < s.size(); ++pos) {
        int digit = text::HexDigitValue(s[pos]);
        if (digit < 0 || digit >= base) return std::nullopt;
        if (magnitude > (limit - digit) / base) return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    U bits = static_cast<U>(magnitude);
    if (negative) bits = static_cast<U>(U{0} - bits);
    return static_cast<T>(bits);
}

// [blanks][sign]digits[.digits][(e|E)[sign]digits][blanks], or with the
// digits only after the point.
bool isDecimalNumber(std::string_view s) {
    std::size_t pos = 0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    std::size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++digits;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++digits;
    }
    if (digits == 0) return false;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
        std::size_t expDigits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++expDigits;
        if (expDigits == 0) return false;
    }
    return pos == s.size();
}

}  // namespace

std::optional<std::int32_t> TryStrToInt(std::string_view text) { return parseInteger<std::int32_t>(text); }
std::optional<std::int64_t> TryStrToInt64(std::string_view text) { return parseInteger<std::int64_t>(text); }

std::int32_t StrToInt(std::string_view text) {
    if (auto v = TryStrToInt(text)) return *v;
    throw ConvertError::invalidInteger(text);
}

std::int64_t StrToInt64(std::string_view text) {
    if (auto v = TryStrToInt64(text)) return *v;
    throw ConvertError::invalidInteger(text);
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
    return TryStrToInt(text).value_or(fallback);
}

std::optional<double> TryStrToFloat(std::string_view text) {
    std::string_view s = text::TrimBlanks(text);
    if (!isDecimalNumber(s)) return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    double value;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

double StrToFloat(std::string_view text) {
    if (auto v = TryStrToFloat(text)) return *v;
    throw ConvertError::invalidFloat(text);
}

OleDate StrToDateTime(std::string_view text) { return ParseOleDate(text); }

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string FormatFloatDigits(double value, int precision) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    // Mantissa digits and exponent at the requested precision.
    char sci[64];
    std::snprintf(sci, sizeof sci, "%.*E", precision - 1, value);
    std::string s = sci;
    std::size_t e = s.find('E');
    int exponent = std::stoi(s.substr(e + 1));
    std::string out;
    if (exponent >= precision || exponent < -5) {
        std::string mantissa = s.substr(0, e);
        if (mantissa.find('.') != std::string::npos) {
            while (mantissa.back() == '0') mantissa.pop_back();
            if (mantissa.back() == '.') mantissa.pop_back();
        }
        out = mantissa + "E" + std::to_string(exponent);
    } else {
        char fixed[400];
        std::snprintf(fixed, sizeof fixed, "%.*f", std::max(0, precision - 1 - exponent), value);
        out = fixed;
        if (out.find('.') != std::string::npos) {
            while (out.back() == '0') out.pop_back();
            if (out.back() == '.') out.pop_back();
        }
    }
    if (out == "-0") out = "0";
    return out;
}

std::string FloatToStr(double value) { return FormatFloatDigits(value, 15); }

}  // namespace oriel
