#include "platform/db/server_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>

#include "platform/automation/oledate.h"

namespace oriel::db {
namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// "hh:mm:ss[.ffffff]" at pos; pos moves past it.
bool parseTime(std::string_view s, std::size_t& pos, DateTimeParts& p) {
    if (!digits(s, pos, 2, p.hour) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, p.minute) ||
        pos + 5 >= s.size() || s[pos + 5] != ':' || !digits(s, pos + 6, 2, p.second))
        return false;
    pos += 8;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int micro = 0, n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (n < 6) micro = micro * 10 + (s[pos] - '0'), ++n;
            ++pos;
        }
        for (; n < 6; ++n) micro *= 10;
        p.millisecond = std::min(999, (micro + 500) / 1000);
    }
    return true;
}

}  // namespace

std::optional<OleDate> parseServerDateTime(std::string_view s) {
    DateTimeParts p;
    std::size_t pos = 0;
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (!digits(s, 0, 4, p.year) || !digits(s, 5, 2, p.month) || !digits(s, 8, 2, p.day)) return std::nullopt;
        pos = 10;
        if (pos < s.size()) {
            if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
            ++pos;
            if (!parseTime(s, pos, p)) return std::nullopt;
        }
    } else {
        if (!parseTime(s, pos, p)) return std::nullopt;
    }
    // A zone offset (timestamptz, already in the session's zone) is ignored.
    if (pos < s.size() && s[pos] != '+' && s[pos] != '-') return std::nullopt;
    if (p.year < 100 || p.year > 9999) return std::nullopt;
    try {
        return OleDateFromParts(p);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string serverTimestampText(OleDate date) {
    DateTimeParts p = OleDateToParts(date);
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                          p.second);
    if (p.millisecond) n += std::snprintf(buf + n, sizeof buf - n, ".%03d", p.millisecond);
    return std::string(buf, n);
}

std::string displayServerDateTime(std::string_view s) {
    if (s.size() >= 19 && s[10] == ' ') {
        bool midnight = s.substr(11, 8) == "00:00:00";
        for (std::size_t i = 19; midnight && i < s.size() && s[i] != '+' && s[i] != '-'; ++i)
            midnight = s[i] == '.' || s[i] == '0';
        return std::string(s.substr(0, midnight ? 10 : 19));
    }
    if (s.size() >= 8 && s[2] == ':') return std::string(s.substr(0, 8));  // time
    return std::string(s);
}

std::string trimDecimalText(std::string_view s) {
    if (s.find('.') == std::string_view::npos || s.find_first_of("eE") != std::string_view::npos) return std::string(s);
    while (!s.empty() && s.back() == '0') s.remove_suffix(1);
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    if (s == "-0" || s.empty() || s == "-") return "0";
    return std::string(s);
}

std::string doubleText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

}  // namespace oriel::db
