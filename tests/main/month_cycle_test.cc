// The month cycle: hour, day and month closes, and the month's reset.
#include "main/month_cycle.h"

#include <gtest/gtest.h>

#include <cstring>

#include "run/month.h"
#include "run/settings.h"
#include "stats/tables.h"

namespace {

// Fresh run: default settings, an empty month, empty tables, zero counters.
class MonthCycleTest : public ::testing::Test {
protected:
    // Every test starts from default, silent settings, empty tables and zeroed month_totals and
    // run_state, so its year and month are 0 and the first record closes nothing;
    // month_close_action is put back to finish_closed_month because tests swap in
    // snapshot_closed_month.
    void SetUp() override {
        reset_settings();
        settings.Verbosity = verbosity_silent;
        free_all_tables();
        std::memset(&month_totals, 0, sizeof month_totals);
        std::memset(&run_state, 0, sizeof run_state);
        month_close_action = finish_closed_month;
    }
    // The tables and the close action are globals shared by all tests, so they are restored and
    // freed here too, even when a test stops early on a failed ASSERT.
    void TearDown() override {
        month_close_action = finish_closed_month;
        free_all_tables();
    }
};

// Seconds since 1970 of a date, worked from the calendar: 2013-01-01 is day
// 15706, 2013-10-10 is day 15988.
constexpr uint64_t at(uint64_t days, int h, int m, int s) { return days * 86400 + h * 3600 + m * 60 + s; }

// The finished month as the report and the history see it.
month_totals_rec closed;
// Global, so every test that installs snapshot_closed_month sets it back to 0 first.
int closes = 0;
// Runs as month_close_action, so it copies month_totals at the moment of the close, before the new
// month is opened: closed still holds the finished month's totals and its own first and last day.
void snapshot_closed_month() {
    closed = month_totals;
    ++closes;
}

// Sets only the position; minute, second, first_day, last_day and every counter are left to the
// test.
void set_position(int y, int mo, int d, int h) {
    month_totals.year = y;
    month_totals.month = mo;
    month_totals.day = d;
    month_totals.hour = h;
}

// Day 15985 is 2013-10-07, three days before 2013-10-10 (15988); first_day and last_day start at
// 1, as reset_month leaves them, and the first record moves both to 7.
TEST_F(MonthCycleTest, FirstRecordOpensTheMonth) {
    month_close_action = snapshot_closed_month;
    closes = 0;
    month_totals.first_day = month_totals.last_day = 1;
    advance_month_cycle(record_time{2013, 10, 7, 13, 55, 36, at(15985, 13, 55, 36)});
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(month_totals.year, 2013);
    EXPECT_EQ(month_totals.month, 10);
    EXPECT_EQ(month_totals.day, 7);
    EXPECT_EQ(month_totals.hour, 13);
    EXPECT_EQ(month_totals.minute, 55);
    EXPECT_EQ(month_totals.second, 36);
    EXPECT_EQ(month_totals.first_day, 7);
    EXPECT_EQ(month_totals.last_day, 7);
}

TEST_F(MonthCycleTest, HourAndDayCloseWithinTheMonth) {
    month_close_action = snapshot_closed_month;
    closes = 0;
    set_position(2013, 10, 7, 13);
    month_totals.first_day = 7;
    month_totals.last_day = 7;
    // cur_hour_hits 9 is above max_hourly_hits 4, so the hour's close must raise the maximum to 9
    // and zero the current count.
    month_totals.cur_hour_hits = 9;
    month_totals.max_hourly_hits = 4;
    month_totals.cur_day_sites = 3;

    // Next hour of the same day: only the hour closes.
    advance_month_cycle(record_time{2013, 10, 7, 14, 1, 2, 0});
    EXPECT_EQ(month_totals.max_hourly_hits, 9u);
    EXPECT_EQ(month_totals.cur_hour_hits, 0u);
    EXPECT_EQ(month_totals.hour, 14);
    EXPECT_EQ(month_totals.cur_day_sites, 3u);
    // daily_sites is indexed by day minus one, so day 7's sites go to index 6, and only when the
    // day closes.
    EXPECT_EQ(month_totals.daily_sites[6], 0u);

    // Same hour number on the next day: the day closes, the hour does not.
    month_totals.cur_hour_hits = 2;
    // The hour number is still 14, so the hour does not close: cur_hour_hits stays 2 and the
    // maximum stays 9, while day 7 closes and its 3 sites land in daily_sites[6].
    advance_month_cycle(record_time{2013, 10, 8, 14, 0, 0, 0});
    EXPECT_EQ(month_totals.daily_sites[6], 3u);
    EXPECT_EQ(month_totals.cur_day_sites, 0u);
    EXPECT_EQ(month_totals.cur_hour_hits, 2u);
    EXPECT_EQ(month_totals.max_hourly_hits, 9u);
    EXPECT_EQ(month_totals.day, 8);
    EXPECT_EQ(month_totals.last_day, 8);
    EXPECT_EQ(closes, 0);
}

TEST_F(MonthCycleTest, ClosedMonthKeepsItsOwnLastDay) {
    month_close_action = snapshot_closed_month;
    closes = 0;
    set_position(2013, 1, 5, 10);
    month_totals.first_day = 2;
    month_totals.last_day = 5;
    month_totals.total_hits = 12;

    // February 20th closes January once; the snapshot keeps last_day 5 and total_hits 12, and the
    // new month starts with first_day and last_day at 20 and total_hits at 0.
    advance_month_cycle(record_time{2013, 2, 20, 10, 0, 0, 0});
    ASSERT_EQ(closes, 1);
    EXPECT_EQ(closed.year, 2013);
    EXPECT_EQ(closed.month, 1);
    EXPECT_EQ(closed.first_day, 2);
    EXPECT_EQ(closed.last_day, 5);
    EXPECT_EQ(closed.total_hits, 12u);
    EXPECT_EQ(month_totals.month, 2);
    EXPECT_EQ(month_totals.first_day, 20);
    EXPECT_EQ(month_totals.last_day, 20);
    EXPECT_EQ(month_totals.total_hits, 0u);
}

TEST_F(MonthCycleTest, GapMonthWithEqualDayAndHourClosesBoth) {
    month_close_action = snapshot_closed_month;
    closes = 0;
    set_position(2013, 1, 5, 10);
    month_totals.first_day = 1;
    month_totals.last_day = 5;
    month_totals.cur_hour_hits = 7;
    month_totals.max_hourly_hits = 3;
    month_totals.cur_day_sites = 4;

    // March 5th, 10 o'clock: same day and hour numbers, two months later.
    advance_month_cycle(record_time{2013, 3, 5, 10, 30, 0, 0});
    // Both closes reach the snapshot: the hour's 7 hits beat the maximum of 3, and day 5's 4 sites
    // land in daily_sites[4].
    ASSERT_EQ(closes, 1);
    EXPECT_EQ(closed.month, 1);
    EXPECT_EQ(closed.max_hourly_hits, 7u);
    EXPECT_EQ(closed.cur_hour_hits, 0u);
    EXPECT_EQ(closed.daily_sites[4], 4u);
    EXPECT_EQ(closed.last_day, 5);
    EXPECT_EQ(month_totals.month, 3);
    EXPECT_EQ(month_totals.cur_hour_hits, 0u);
    EXPECT_EQ(month_totals.max_hourly_hits, 0u);
    EXPECT_EQ(month_totals.daily_sites[4], 0u);
    EXPECT_EQ(month_totals.day, 5);
    EXPECT_EQ(month_totals.hour, 10);
    EXPECT_EQ(month_totals.minute, 30);
}

TEST_F(MonthCycleTest, YearChangeWithSameMonthNumberClosesTheMonth) {
    month_close_action = snapshot_closed_month;
    closes = 0;
    set_position(2012, 3, 5, 10);
    // Same month, day and hour numbers a year later: the year alone must close the month, and the
    // snapshot keeps year 2012.
    advance_month_cycle(record_time{2013, 3, 5, 10, 0, 0, 0});
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(closed.year, 2012);
    EXPECT_EQ(month_totals.year, 2013);
}

TEST_F(MonthCycleTest, ResetMonthClearsCountersKeepsPosition) {
    set_position(2013, 5, 7, 11);
    month_totals.last_timestamp = 12345;
    month_totals.cur_hour_hits = 4;
    month_totals.max_hourly_hits = 8;
    month_totals.cur_day_sites = 2;
    month_totals.first_day = 3;
    month_totals.last_day = 9;
    month_totals.total_hits = 9;
    month_totals.total_bytes = 100;
    month_totals.daily_hits[30] = 2;
    month_totals.hourly_bytes[23] = 1.5;
    month_totals.response_counts[14] = 5;
    char name[] = "192.0.2.9";
    uint64_t sites = 0;
    // One site in the table, so the check after reset_month shows that the reset clears the site
    // table as well as the counters.
    ASSERT_EQ(add_site(name, node_normal, 1, 1, &sites, 0, 10, 100, nullptr, &site_table, nullptr), table_ok);
    ASSERT_EQ(site_table.count, 1u);

    // reset_month zeroes the month's counters and tables and sets first_day and last_day back to
    // 1; the position, last_timestamp and cur_hour_hits keep their values.
    reset_month();
    EXPECT_EQ(month_totals.total_hits, 0u);
    EXPECT_EQ(month_totals.total_bytes, 0);
    EXPECT_EQ(month_totals.daily_hits[30], 0u);
    EXPECT_EQ(month_totals.hourly_bytes[23], 0);
    EXPECT_EQ(month_totals.max_hourly_hits, 0u);
    EXPECT_EQ(month_totals.cur_day_sites, 0u);
    EXPECT_EQ(month_totals.first_day, 1);
    EXPECT_EQ(month_totals.last_day, 1);
    EXPECT_EQ(month_totals.response_counts[14], 0u);
    EXPECT_EQ(site_table.count, 0u);
    // Left alone: the position and the current hour's hits.
    EXPECT_EQ(month_totals.year, 2013);
    EXPECT_EQ(month_totals.month, 5);
    EXPECT_EQ(month_totals.day, 7);
    EXPECT_EQ(month_totals.hour, 11);
    EXPECT_EQ(month_totals.last_timestamp, 12345u);
    EXPECT_EQ(month_totals.cur_hour_hits, 4u);
}

}  // namespace
