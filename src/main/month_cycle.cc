// Month cycle. See main/month_cycle.h.
#include "main/month_cycle.h"

#include "persist/history.h"
#include "report/month_report.h"
#include "run/month.h"
#include "stats/tables.h"

void finish_closed_month() {
    // history_dropped: a month older than the history's window has no entry
    // to go to, and nothing else can fail here; its report is written all
    // the same.
    [[maybe_unused]] const history_code added = update_history();
    write_month_report();
}

void (*month_close_action)() = finish_closed_month;

void reset_month() {
    clear_month_counters();
    free_all_tables();
}

namespace {

// Moves the current day's site count and visits into the daily arrays.
void close_day_counters() {
    month_totals_rec& m = month_totals;
    if (m.day >= 1 && m.day <= 31) {
        m.daily_sites[m.day - 1] = m.cur_day_sites;
        m.daily_visits[m.day - 1] = sum_visits(&daily_site_table);
    }
}

}  // namespace

void close_open_month() {
    month_totals_rec& m = month_totals;
    close_day_counters();
    m.total_visits = sum_visits(&site_table);
    if (m.cur_hour_hits > m.max_hourly_hits) m.max_hourly_hits = m.cur_hour_hits;
}

void advance_month_cycle(const record_time& when) {
    month_totals_rec& m = month_totals;
    if (m.month == 0) {
        m.year = when.year;
        m.month = when.month;
        m.day = when.day;
        m.hour = when.hour;
        m.minute = when.minute;
        m.second = when.second;
        m.first_day = when.day;
    }
    const bool month_differs = when.month != m.month || when.year != m.year;
    // Only a record of the open month may raise its last day: a record that
    // starts the next month must not stretch the finished one.
    if (!month_differs && when.day > m.last_day) m.last_day = when.day;
    m.second = when.second;
    m.minute = when.minute;

    if (when.hour != m.hour || month_differs) {
        if (m.cur_hour_hits > m.max_hourly_hits) m.max_hourly_hits = m.cur_hour_hits;
        m.cur_hour_hits = 0;
        m.hour = when.hour;
    }
    if (when.day != m.day || month_differs) {
        close_day_counters();
        m.cur_day_sites = 0;
        clear_table(&daily_site_table);
        m.day = when.day;
    }
    if (month_differs) {
        m.total_visits = sum_visits(&site_table);
        close_visits(run_state.prev_timestamp);
        month_close_action();
        reset_month();
        m.month = when.month;
        m.year = when.year;
        m.first_day = m.last_day = when.day;
    }
}
