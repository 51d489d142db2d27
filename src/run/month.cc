// The month being accumulated and the run-wide counters.
#include "run/month.h"

#include <cstring>

// Global, so it is zero-initialised before main: month stays 0 until a record is counted or a
// state is restored.
month_totals_rec month_totals;
run_state_rec run_state;
log_compression LogCompression = compress_none;

namespace {

void clear_day_hour_arrays() {
    month_totals_rec& m = month_totals;
    std::memset(m.daily_hits, 0, sizeof m.daily_hits);
    std::memset(m.daily_files, 0, sizeof m.daily_files);
    std::memset(m.daily_pages, 0, sizeof m.daily_pages);
    std::memset(m.daily_sites, 0, sizeof m.daily_sites);
    std::memset(m.daily_visits, 0, sizeof m.daily_visits);
    // The byte sums are doubles, so they are assigned 0 rather than cleared with memset.
    for (double& b : m.daily_bytes) b = 0;
    std::memset(m.hourly_hits, 0, sizeof m.hourly_hits);
    std::memset(m.hourly_files, 0, sizeof m.hourly_files);
    std::memset(m.hourly_pages, 0, sizeof m.hourly_pages);
    for (double& b : m.hourly_bytes) b = 0;
}

void clear_month_sums() {
    month_totals_rec& m = month_totals;
    // The chained assignments zero all nine integer totals; total_bytes, a double, is set on its
    // own line.
    m.total_hits = m.total_files = m.total_pages = m.total_visits = m.total_sites = 0;
    m.total_urls = m.total_referrers = m.total_agents = m.total_users = 0;
    m.total_bytes = 0;
    m.cur_day_sites = 0;
    m.max_hourly_hits = 0;
    // Both start at 1, not 0, so day-1 gives row 0 of the daily arrays rather than -1.
    m.first_day = 1;
    m.last_day = 1;
}

}  // namespace

// The order is the one reset_month documents; the position, cur_hour_hits and
// the history are left alone.
void clear_month_counters() {
    std::memset(month_totals.response_counts, 0, sizeof month_totals.response_counts);
    clear_day_hour_arrays();
    clear_month_sums();
}
