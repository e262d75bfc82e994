// OLE dates (days since 1899-12-30, fraction = time of day) and the text
// forms the packet writes: date "yyyymmdd", time "hh:nn:ssmmm", dateTime
// "yyyymmddThh:nn:ssmmm" (milliseconds as three digits after the seconds).
#pragma once

#include "platform/automation/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace oriel::packet {

struct CivilTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Negative OLE dates keep the time as a positive fraction (-1.25 is
// 1899-12-29 06:00), as OLE Automation defines them. Rounded to the
// millisecond. Throws PacketError outside years 1..9999 or for NaN.
CivilTime civilFromOle(OleDate date);
OleDate oleFromCivil(const CivilTime& t);

void appendDateText(std::string& out, const CivilTime& t);      // yyyymmdd
void appendTimeText(std::string& out, const CivilTime& t);      // hh:nn:ssmmm
void appendDateTimeText(std::string& out, const CivilTime& t);  // yyyymmddThh:nn:ssmmm

// Exact forms only; nullopt for anything else (including 2023-02-30).
std::optional<OleDate> parseDateText(std::string_view s);
std::optional<OleDate> parseTimeText(std::string_view s);
std::optional<OleDate> parseDateTimeText(std::string_view s);
// The ISO forms other client datasets write (Free Pascal's TBufDataset with
// ISO format settings): "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss" (or a "T" for the
// blank), "hh:nn:ss", each time with up to three digits of a second after
// ".". Exact forms only.
std::optional<OleDate> parseIsoDateTimeText(std::string_view s);

}  // namespace oriel::packet
