// The record time scale: day counts, weekdays and the date check.
#include "run/record_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Seconds since 1970 of a date, worked from the calendar: 2013-01-01 is day
// 15706, 2013-10-10 is day 15988.
constexpr uint64_t at(uint64_t days, int h, int m, int s) { return days * 86400 + h * 3600 + m * 60 + s; }

TEST(DayNumber, KnownDaysAndWeekdays) {
    struct row { int y, m, d; int64_t days_since_1970; int weekday; };
    const row rows[] = {
        {1970, 1, 1, 0, 4},        // a Thursday
        {2000, 2, 29, 11016, 2},   // leap day of a year divisible by 400, a Tuesday
        {2000, 3, 1, 11017, 3},
        {2012, 2, 29, 15399, 3},
        {2013, 10, 10, 15988, 4},
        {2100, 3, 1, 47541, 1},    // 2100 is no leap year
    };
    for (const row& r : rows) {
        const int64_t d = day_number(r.y, r.m, r.d);
        EXPECT_EQ(d - 719534, r.days_since_1970) << r.y << "-" << r.m << "-" << r.d;
        EXPECT_EQ(d % 7, r.weekday) << r.y << "-" << r.m << "-" << r.d;
    }
}

TEST(CheckDate, AcceptedFields) {
    struct row { const char* text; int y, mo, d, h, mi, s; uint64_t ts; };
    const row rows[] = {
        {"[10/Oct/2013:13:55:36 -0700]", 2013, 10, 10, 13, 55, 36, at(15988, 13, 55, 36)},
        {"[10/oct/2013:13:55:60 +0000]", 2013, 10, 10, 13, 55, 60, at(15988, 13, 56, 0)},
        {"[10/OCT/2013:24:00:00 +0000]", 2013, 10, 10, 0, 0, 0, at(15988, 0, 0, 0)},
        {"[10/Oct/2013:37:10:00 +0000]", 2013, 10, 10, 0, 10, 0, at(15988, 0, 10, 0)},
        {"[01/Jan/1990:00:00:00 -0000]", 1990, 1, 1, 0, 0, 0, 631152000},
        {"[31/Dec/2013:23:59:59 -0000]", 2013, 12, 31, 23, 59, 59, at(15706 + 364, 23, 59, 59)},
        {"[29/Feb/2012:00:00:01 -0000]", 2012, 2, 29, 0, 0, 1, at(15399, 0, 0, 1)},
        // Last days of their months, beside the first impossible ones below.
        {"[28/Feb/2013:12:00:00 -0000]", 2013, 2, 28, 12, 0, 0, at(15706 + 58, 12, 0, 0)},
        {"[29/Feb/2000:12:00:00 -0000]", 2000, 2, 29, 12, 0, 0, at(11016, 12, 0, 0)},  // divisible by 400
        {"[30/Apr/2013:12:00:00 -0000]", 2013, 4, 30, 12, 0, 0, at(15706 + 119, 12, 0, 0)},
        // The last second that four-digit years can hold: 253402300800 is 10000-01-01.
        {"[31/Dec/9999:23:59:59 -0000]", 9999, 12, 31, 23, 59, 59, 253402300799u},
        // Numbers off their usual places are still read, blanks before them skipped.
        {"[ 5/Oct/2013:13:55:36 -0700]", 2013, 10, 5, 13, 55, 36, at(15983, 13, 55, 36)},
        {"[10/Oct/2013: 3:05:07 -0700]", 2013, 10, 10, 3, 5, 7, at(15988, 3, 5, 7)},
    };
    for (const row& r : rows) {
        record_time t{};
        date_memo memo;
        ASSERT_EQ(check_date(r.text, &t, &memo), date_ok) << r.text;
        EXPECT_EQ(t.year, r.y) << r.text;
        EXPECT_EQ(t.month, r.mo) << r.text;
        EXPECT_EQ(t.day, r.d) << r.text;
        EXPECT_EQ(t.hour, r.h) << r.text;
        EXPECT_EQ(t.minute, r.mi) << r.text;
        EXPECT_EQ(t.second, r.s) << r.text;
        EXPECT_EQ(t.timestamp, r.ts) << r.text;
    }
}

TEST(CheckDate, RejectedFields) {
    const char* rows[] = {
        "[10/Oct/2013:13:60:00 -0700]",  // minute 60
        "[10/Oct/2013:13:00:61 -0700]",  // second 61
        "[10/Oct/1989:13:00:00 -0700]",  // before 1990
        "[00/Oct/2013:13:00:00 -0700]",  // day 0
        "[32/Oct/2013:13:00:00 -0700]",  // day 32: no slot in the daily arrays
        "[99/Oct/2013:13:00:00 -0700]",
        "[10/Okt/2013:13:00:00 -0700]",  // no such month
        "[10/Oct/2013:-1:00:00 -0700]",  // negative hour
        "[10/Oct/2013:13:-5:00 -0700]",
        "[29/Feb/2013:12:00:00 -0000]",  // past the end of its month: no leap year
        "[29/Feb/2100:12:00:00 -0000]",  // divisible by 100, not by 400
        "[30/Feb/2012:12:00:00 -0000]",
        "[31/Apr/2013:12:00:00 -0000]",
        "[31/Jun/2013:12:00:00 -0000]",
        "[31/Sep/2013:12:00:00 -0000]",
        "[31/Nov/2013:12:00:00 -0000]",
        "[01/Jan/10000:00:00:00 -0000",  // a five-digit year (cut to the field's 28 characters)
        "[01/Jan/99999:00:00:00 -0000",
        "[10/Oct/2013:13:0561926870:00",  // a minute of ten digits (read without overflow)
        "[10/Oct/2013:13:00:99999999999",
        "[10/Oct",                       // cut short: no year
        "",
    };
    for (const char* text : rows) {
        record_time t{};
        date_memo memo;
        EXPECT_EQ(check_date(text, &t, &memo), date_bad) << text;
    }
}

TEST(RecordTimestamp, MatchesTheDateCheck) {
    EXPECT_EQ(record_timestamp(2013, 10, 10, 13, 55, 36), at(15988, 13, 55, 36));
    EXPECT_EQ(record_timestamp(1970, 1, 1, 0, 0, 0), 0u);
    EXPECT_EQ(day_number(1970, 1, 1), unix_epoch_day);
}

// The memo lets a day's records skip the calendar, never the checks that
// differ by time of day; a bad day after a good one of the same month is
// still bad.
TEST(CheckDate, MemoKeepsEveryCheck) {
    date_memo memo;
    record_time t{};
    ASSERT_EQ(check_date("[30/Apr/2013:12:00:00 -0000]", &t, &memo), date_ok);
    EXPECT_EQ(check_date("[31/Apr/2013:12:00:00 -0000]", &t, &memo), date_bad);
    EXPECT_EQ(check_date("[30/Apr/2013:12:60:00 -0000]", &t, &memo), date_bad);
    ASSERT_EQ(check_date("[30/Apr/2013:23:59:59 -0000]", &t, &memo), date_ok);
    EXPECT_EQ(t.timestamp, record_timestamp(2013, 4, 30, 23, 59, 59));
}

}  // namespace
