#include "platform/automation/exact_number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/ascii.h"

namespace oriel::detail {

Int128 pow10(int n) {
    Int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

static Int128 divideRoundHalfEven(Int128 value, Int128 divisor) {
    Int128 q = value / divisor;
    Int128 r = value % divisor;
    Int128 twice = (r < 0 ? -r : r) * 2;
    if (twice > divisor || (twice == divisor && (q % 2 != 0))) q += value < 0 ? -1 : 1;
    return q;
}

Int128 roundToInteger(const ExactNumber& n) {
    return n.scale == 0 ? n.mantissa : divideRoundHalfEven(n.mantissa, pow10(n.scale));
}

std::optional<ExactNumber> rescale(const ExactNumber& n, int scale) {
    // A mantissa has fewer than 39 digits: dropping more leaves nothing
    // (and 10^39 would not fit the divisor).
    if (n.scale - scale > 38) return ExactNumber{0, scale};
    if (scale < n.scale) return ExactNumber{divideRoundHalfEven(n.mantissa, pow10(n.scale - scale)), scale};
    Int128 factor = pow10(scale - n.scale);
    static const Int128 kLimit = pow10(37);
    Int128 m = n.mantissa < 0 ? -n.mantissa : n.mantissa;
    if (m != 0 && m > kLimit / factor) return std::nullopt;
    return ExactNumber{n.mantissa * factor, scale};
}

ExactNumber normalized(ExactNumber n) {
    while (n.scale > 0 && n.mantissa % 10 == 0) {
        n.mantissa /= 10;
        --n.scale;
    }
    return n;
}

std::optional<ExactNumber> parseExact(std::string_view s) {
    s = text::TrimBlanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    ExactNumber n;
    int digits = 0;
    bool point = false;
    bool any = false;
    for (char c : s) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        any = true;
        if (digits > 0 || c != '0') ++digits;
        if (point) ++n.scale;
        n.mantissa = n.mantissa * 10 + (c - '0');
        if (digits > 36 || n.scale > 28) return std::nullopt;
    }
    if (!any) return std::nullopt;
    if (negative) n.mantissa = -n.mantissa;
    return n;
}

std::string exactToText(const ExactNumber& n) {
    Int128 m = n.mantissa < 0 ? -n.mantissa : n.mantissa;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    if (n.scale > 0) {
        if (static_cast<int>(digits.size()) <= n.scale)
            digits.insert(0, std::string(n.scale - digits.size() + 1, '0'));
        digits.insert(digits.size() - n.scale, ".");
    }
    if (n.mantissa < 0) digits.insert(0, "-");
    return digits;
}

double exactToDouble(const ExactNumber& n) {
    std::string text = exactToText(n);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::optional<ExactNumber> exactFromDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == 0) return ExactNumber{};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14E", value);  // d.ddddddddddddddE±x
    char* e = std::strchr(buf, 'E');
    int exponent = std::atoi(e + 1);
    ExactNumber n;
    for (char* p = buf; p < e; ++p)
        if (*p >= '0' && *p <= '9') n.mantissa = n.mantissa * 10 + (*p - '0');
    if (value < 0) n.mantissa = -n.mantissa;
    int scale = 14 - exponent;
    if (scale < 0) {
        if (-scale > 22) return std::nullopt;
        n.mantissa *= pow10(-scale);
        scale = 0;
    }
    n.scale = scale;
    if (n.scale > 28) {
        auto r = rescale(n, 28);
        if (!r) return std::nullopt;
        n = *r;
    }
    return normalized(n);
}

}  // namespace oriel::detail
