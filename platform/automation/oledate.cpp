#include "platform/automation/oledate.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/automation/errors.h"
#include "platform/text/ascii.h"

namespace oriel {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long daysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void civilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long year = static_cast<long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(year + (m <= 2));
}

const long kEpoch = daysFromCivil(1899, 12, 30);
constexpr long kMsPerDay = 86400000;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads 1..maxDigits digits.
bool readNumber(std::string_view s, std::size_t& pos, int maxDigits, int& value) {
    std::size_t start = pos;
    value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && static_cast<int>(pos - start) < maxDigits)
        value = value * 10 + (s[pos++] - '0');
    return pos > start;
}

bool parseTime(std::string_view s, std::size_t& pos, DateTimeParts& p) {
    if (!readNumber(s, pos, 2, p.hour) || pos >= s.size() || s[pos] != ':') return false;
    ++pos;
    if (!readNumber(s, pos, 2, p.minute)) return false;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!readNumber(s, pos, 2, p.second)) return false;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            std::size_t start = pos;
            int ms;
            if (!readNumber(s, pos, 3, ms)) return false;
            for (std::size_t n = pos - start; n < 3; ++n) ms *= 10;
            p.millisecond = ms;
        }
    }
    return true;
}

bool parseParts(std::string_view text, DateTimeParts& p) {
    std::string_view s = text::TrimBlanks(text);
    std::size_t pos = 0;
    if (s.find(':') != std::string_view::npos && s.find_first_of("-/") == std::string_view::npos) {
        p = DateTimeParts{};
        return parseTime(s, pos, p) && pos == s.size();
    }
    if (!readNumber(s, pos, 4, p.year) || pos >= s.size() || (s[pos] != '-' && s[pos] != '/')) return false;
    ++pos;
    if (!readNumber(s, pos, 2, p.month) || pos >= s.size() || (s[pos] != '-' && s[pos] != '/')) return false;
    ++pos;
    if (!readNumber(s, pos, 2, p.day)) return false;
    if (pos == s.size()) return true;
    if (s[pos] != ' ' && s[pos] != 'T') return false;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) ++pos;
    return parseTime(s, pos, p) && pos == s.size();
}

bool validParts(const DateTimeParts& p) {
    return p.year >= 100 && p.year <= 9999 && p.month >= 1 && p.month <= 12 && p.day >= 1 &&
           p.day <= daysInMonth(p.year, p.month) && p.hour >= 0 && p.hour <= 23 && p.minute >= 0 &&
           p.minute <= 59 && p.second >= 0 && p.second <= 59 && p.millisecond >= 0 && p.millisecond <= 999;
}

OleDate compose(const DateTimeParts& p) {
    long day = daysFromCivil(p.year, p.month, p.day) - kEpoch;
    long ms = ((p.hour * 60L + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    double fraction = static_cast<double>(ms) / kMsPerDay;
    return OleDate{day >= 0 ? day + fraction : day - fraction};
}

std::string formatParts(const DateTimeParts& p, bool withTime) {
    char buf[48];
    if (withTime)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                      p.second);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

}  // namespace

OleDate OleDateFromParts(const DateTimeParts& parts) {
    if (!validParts(parts)) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.year, parts.month, parts.day,
                      parts.hour, parts.minute, parts.second, parts.millisecond);
        throw ConvertError::invalidDateTime(buf);
    }
    return compose(parts);
}

OleDate OleDateFromParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return OleDateFromParts(DateTimeParts{year, month, day, hour, minute, second, millisecond});
}

DateTimeParts OleDateToParts(OleDate date) {
    // 0100-01-01 .. 9999-12-31 23:59:59.999
    static const double kMin = static_cast<double>(daysFromCivil(100, 1, 1) - kEpoch);
    static const double kMax = static_cast<double>(daysFromCivil(9999, 12, 31) - kEpoch) + 1;
    double d = date.days;
    if (!std::isfinite(d) || d <= kMin - 1 || d >= kMax) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        throw ConvertError::invalidDateTime(buf);
    }
    double whole = std::trunc(d);
    auto ms = static_cast<long>(std::llround(std::fabs(d - whole) * kMsPerDay));
    long day = static_cast<long>(whole);
    if (ms >= kMsPerDay) {
        // Rounded up into the next calendar day, whatever the sign.
        ms -= kMsPerDay;
        day += 1;
    }
    DateTimeParts p;
    civilFromDays(day + kEpoch, p.year, p.month, p.day);
    if (p.year < 100 || p.year > 9999) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        throw ConvertError::invalidDateTime(buf);
    }
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

OleDate OleDateNow() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    return compose(DateTimeParts{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                 local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                                 static_cast<int>(ts.tv_nsec / 1000000)});
}

std::optional<OleDate> TryParseOleDate(std::string_view text) {
    DateTimeParts p;
    if (!parseParts(text, p) || !validParts(p)) return std::nullopt;
    return compose(p);
}

OleDate ParseOleDate(std::string_view text) {
    if (auto d = TryParseOleDate(text)) return *d;
    throw ConvertError::invalidDateTime(text);
}

std::string FormatOleDate(OleDate date) { return formatParts(OleDateToParts(date), true); }

std::string FormatOleDateShort(OleDate date) {
    DateTimeParts p = OleDateToParts(date);
    return formatParts(p, p.hour != 0 || p.minute != 0 || p.second != 0);
}

}  // namespace oriel
