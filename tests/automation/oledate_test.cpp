#include "platform/automation/oledate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "platform/automation/errors.h"

namespace oriel {
namespace {

TEST(OleDate, CalendarPartsAndDays) {
    struct Case {
        DateTimeParts parts;
        double days;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0},
        {{1899, 12, 31, 0, 0, 0, 0}, 1},
        {{1900, 1, 1, 0, 0, 0, 0}, 2},
        {{1900, 3, 1, 0, 0, 0, 0}, 61},  // 1900 is no leap year
        {{1899, 12, 30, 18, 0, 0, 0}, 0.75},
        {{1899, 12, 29, 0, 0, 0, 0}, -1},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the time still counts forward
        {{1899, 12, 28, 12, 0, 0, 0}, -2.5},
        {{2000, 2, 29, 0, 0, 0, 0}, 36585},
        {{2024, 2, 29, 12, 0, 0, 0}, 45351.5},
        {{100, 1, 1, 0, 0, 0, 0}, -657434},
        {{9999, 12, 31, 0, 0, 0, 0}, 2958465},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(OleDateFromParts(c.parts).days, c.days) << c.days;
        EXPECT_EQ(OleDateToParts(OleDate{c.days}), c.parts) << c.days;
    }
}

TEST(OleDate, TimeFractionRoundsToTheMillisecond) {
    EXPECT_EQ(OleDateToParts(OleDateFromParts(2026, 3, 1, 23, 59, 59, 999)),
              (DateTimeParts{2026, 3, 1, 23, 59, 59, 999}));
    // Just below midnight rounds up into the next calendar day, on both sides
    // of the epoch.
    EXPECT_EQ(OleDateToParts(OleDate{0.9999999999}), (DateTimeParts{1899, 12, 31, 0, 0, 0, 0}));
    EXPECT_EQ(OleDateToParts(OleDate{-1.9999999999}), (DateTimeParts{1899, 12, 30, 0, 0, 0, 0}));
    // -0.5 and 0.5 are the same moment, as OLE reads them.
    EXPECT_EQ(OleDateToParts(OleDate{-0.5}), OleDateToParts(OleDate{0.5}));
}

TEST(OleDate, RefusesImpossibleDates) {
    const DateTimeParts bad[] = {
        {2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2026, 13, 1, 0, 0, 0, 0},
        {2026, 4, 31, 0, 0, 0, 0}, {2026, 1, 1, 24, 0, 0, 0}, {99, 12, 31, 0, 0, 0, 0},
        {10000, 1, 1, 0, 0, 0, 0},
    };
    for (const DateTimeParts& p : bad) EXPECT_THROW(OleDateFromParts(p), ConvertError) << p.year << "-" << p.month;
    EXPECT_THROW(OleDateToParts(OleDate{3e6}), ConvertError);
    EXPECT_THROW(OleDateToParts(OleDate{NAN}), ConvertError);
}

TEST(OleDate, ParsesAndFormatsText) {
    struct Case {
        const char* text;
        DateTimeParts parts;
    } cases[] = {
        {"2026-03-01", {2026, 3, 1, 0, 0, 0, 0}},
        {" 2026-3-1 8:05 ", {2026, 3, 1, 8, 5, 0, 0}},
        {"2026/03/01 08:05:09", {2026, 3, 1, 8, 5, 9, 0}},
        {"2026-03-01T08:05:09.25", {2026, 3, 1, 8, 5, 9, 250}},
        {"1899-12-29 06:00:00", {1899, 12, 29, 6, 0, 0, 0}},
        {"12:30:00", {1899, 12, 30, 12, 30, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(OleDateToParts(ParseOleDate(c.text)), c.parts) << c.text;

    const char* bad[] = {"", "2026-02-30", "2026-03-01 25:00", "01/03/2026", "2026-03-01x", "yesterday"};
    for (const char* text : bad) {
        try {
            ParseOleDate(text);
            ADD_FAILURE() << text;
        } catch (const ConvertError& e) {
            EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid date and time");
        }
    }

    OleDate d = OleDateFromParts(2026, 3, 1, 8, 5, 9);
    EXPECT_EQ(FormatOleDate(d), "2026-03-01 08:05:09");
    EXPECT_EQ(FormatOleDate(OleDateFromParts(2026, 3, 1)), "2026-03-01 00:00:00");
    EXPECT_EQ(FormatOleDateShort(OleDateFromParts(2026, 3, 1)), "2026-03-01");
    EXPECT_EQ(FormatOleDateShort(OleDate{-1.25}), "1899-12-29 06:00:00");
}

TEST(OleDate, NowIsTheLocalClock) {
    std::time_t before = std::time(nullptr);
    OleDate now = OleDateNow();
    std::tm local;
    localtime_r(&before, &local);
    OleDate expected = OleDateFromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                        local.tm_min, local.tm_sec);
    // Same moment within a few seconds; a wrong time zone is hours away.
    EXPECT_NEAR(now.days, expected.days, 5.0 / 86400);
}

}  // namespace
}  // namespace oriel
