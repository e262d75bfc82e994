// OLE dates: days since 1899-12-30 as a double, the fraction being the time of
// day. Before 1899-12-30 the value is negative but the fraction still counts
// forward from midnight: -1.25 is 1899-12-29 06:00.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/value.h"

namespace oriel {

struct DateTimeParts {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

// Years 100 to 9999, as OLE allows; ConvertError for an impossible date or time.
OleDate OleDateFromParts(const DateTimeParts& parts);
OleDate OleDateFromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
// Rounded to the millisecond; ConvertError outside years 100 to 9999.
DateTimeParts OleDateToParts(OleDate date);
// The local clock, to the millisecond.
OleDate OleDateNow();

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn", "yyyy-mm-dd hh:nn:ss[.zzz]" ("/" also
// separates the date), or a time alone "hh:nn[:ss]"; blanks around are
// ignored. ConvertError "'%s' is not a valid date and time".
OleDate ParseOleDate(std::string_view text);
std::optional<OleDate> TryParseOleDate(std::string_view text);
// "yyyy-mm-dd hh:nn:ss".
std::string FormatOleDate(OleDate date);
// As FormatOleDate, but the time is left out when it is midnight.
std::string FormatOleDateShort(OleDate date);

}  // namespace oriel
