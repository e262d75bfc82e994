#include "platform/packet/date_text.h"

#include "platform/packet/packet.h"

#include <cmath>
#include <cstdint>

namespace oriel::packet {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kOleEpochFromUnixDays = 25'569;  // 1970-01-01 is OLE day 25569

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

// Earliest and latest OLE day of years 1..9999.
const double kMinOleDay = static_cast<double>(daysFromCivil(1, 1, 1) + kOleEpochFromUnixDays);
const double kMaxOleDay = static_cast<double>(daysFromCivil(9999, 12, 31) + kOleEpochFromUnixDays) + 1;

void put2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
    if (pos + n > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

bool parseDatePart(std::string_view s, CivilTime& t) {
    if (!digits(s, 0, 4, t.year) || !digits(s, 4, 2, t.month) || !digits(s, 6, 2, t.day)) return false;
    return t.year >= 1 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysInMonth(t.year, t.month);
}

// "hh:nn:ssmmm"
bool parseTimePart(std::string_view s, CivilTime& t) {
    if (s.size() != 11 || s[2] != ':' || s[5] != ':') return false;
    if (!digits(s, 0, 2, t.hour) || !digits(s, 3, 2, t.minute) || !digits(s, 6, 2, t.second) ||
        !digits(s, 8, 3, t.millisecond))
        return false;
    return t.hour < 24 && t.minute < 60 && t.second < 60;
}

}  // namespace

CivilTime civilFromOle(OleDate date) {
    const double v = date.days;
    if (!(v >= kMinOleDay && v < kMaxOleDay))
        throw PacketError("date value " + std::to_string(v) + " lies outside the years 1 to 9999");
    double whole = std::trunc(v);
    std::int64_t day = static_cast<std::int64_t>(whole);
    std::int64_t ms = std::llround(std::fabs(v - whole) * kMsPerDay);
    if (ms >= kMsPerDay) {  // rounding reached midnight of the next day
        ms -= kMsPerDay;
        day += 1;
    }
    CivilTime t;
    civilFromDays(day - kOleEpochFromUnixDays, t.year, t.month, t.day);
    t.hour = static_cast<int>(ms / 3'600'000);
    t.minute = static_cast<int>(ms / 60'000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

OleDate oleFromCivil(const CivilTime& t) {
    const std::int64_t day = daysFromCivil(t.year, t.month, t.day) + kOleEpochFromUnixDays;
    const std::int64_t ms = ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.millisecond;
    const double fraction = static_cast<double>(ms) / kMsPerDay;
    return OleDate{day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction};
}

void appendDateText(std::string& out, const CivilTime& t) {
    put2(out, t.year / 100);
    put2(out, t.year % 100);
    put2(out, t.month);
    put2(out, t.day);
}

void appendTimeText(std::string& out, const CivilTime& t) {
    put2(out, t.hour);
    out += ':';
    put2(out, t.minute);
    out += ':';
    put2(out, t.second);
    out += static_cast<char>('0' + t.millisecond / 100);
    put2(out, t.millisecond % 100);
}

void appendDateTimeText(std::string& out, const CivilTime& t) {
    appendDateText(out, t);
    out += 'T';
    appendTimeText(out, t);
}

std::optional<OleDate> parseDateText(std::string_view s) {
    CivilTime t;
    if (s.size() != 8 || !parseDatePart(s, t)) return std::nullopt;
    return oleFromCivil(t);
}

std::optional<OleDate> parseTimeText(std::string_view s) {
    CivilTime t;
    if (!parseTimePart(s, t)) return std::nullopt;
    return oleFromCivil(t);
}

std::optional<OleDate> parseIsoDateTimeText(std::string_view s) {
    const auto digits = [](std::string_view part) {
        for (char c : part)
            if (c < '0' || c > '9') return false;
        return true;
    };
    CivilTime t;
    std::string_view time = s;
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        const std::string compact = std::string(s.substr(0, 4)) + std::string(s.substr(5, 2)) + std::string(s.substr(8, 2));
        if (!digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) || !digits(s.substr(8, 2)) || !parseDatePart(compact, t))
            return std::nullopt;
        if (s.size() == 10) return oleFromCivil(t);
        if (s[10] != ' ' && s[10] != 'T') return std::nullopt;
        time = s.substr(11);
    }
    // hh:nn:ss[.f[f[f]]] -> hh:nn:ssmmm
    if (time.size() < 8 || (time.size() > 8 && (time[8] != '.' || time.size() > 12 || time.size() == 9)))
        return std::nullopt;
    std::string fraction(time.size() > 8 ? time.substr(9) : std::string_view());
    if (!digits(fraction)) return std::nullopt;
    fraction.resize(3, '0');
    if (!parseTimePart(std::string(time.substr(0, 8)) + fraction, t)) return std::nullopt;
    return oleFromCivil(t);
}

std::optional<OleDate> parseDateTimeText(std::string_view s) {
    CivilTime t;
    if (s.size() != 20 || s[8] != 'T' || !parseDatePart(s.substr(0, 8), t) || !parseTimePart(s.substr(9), t))
        return std::nullopt;
    return oleFromCivil(t);
}

}  // namespace oriel::packet
