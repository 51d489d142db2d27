// The month being accumulated and the run-wide line counters. One global
// instance of each; counted by record processing, closed and reset by the run
// driver, saved and restored by the state file, read by the report pages and
// graphs. The record time scale the positions are given in is
// run/record_time.h.
#pragma once

#include <cstdint>

#include "lang/lang.h"

struct month_totals_rec {
    // Position: date and time of the last counted record. month 0 means no
    // record has been counted in this run and no state was restored.
    int year, month, day, hour, minute, second;
    uint64_t last_timestamp;
    int first_day;  // day of the month's first record; 1 after a reset
    int last_day;   // highest day seen in the month; 1 after a reset

    uint64_t total_hits, total_files, total_pages, total_visits, total_sites;
    uint64_t total_urls, total_referrers, total_agents, total_users;
    double total_bytes;

    uint64_t cur_hour_hits;    // hits in the current hour
    uint64_t max_hourly_hits;  // largest hour count of the month
    uint64_t cur_day_sites;    // distinct sites of the current day

    // Index day-1.
    uint64_t daily_hits[31], daily_files[31], daily_pages[31], daily_sites[31], daily_visits[31];
    double daily_bytes[31];
    // Index 0..23.
    uint64_t hourly_hits[24], hourly_files[24], hourly_pages[24];
    double hourly_bytes[24];

    // Hits by response code, in the rows of lang's response_table:
    // response_counts[14] -> 20 hits with status 304.
    uint64_t response_counts[response_rows];
};

extern month_totals_rec month_totals;

// Run-wide values, not reset per month.
struct run_state_rec {
    uint64_t record_timestamp;  // timestamp of the record being processed
    uint64_t prev_timestamp;    // last_timestamp just before the current record
    bool resume_check;          // after a restore: skip records not newer than last_timestamp
    uint64_t records_read, records_ignored, records_bad;
    bool any_valid_record;
};

extern run_state_rec run_state;

enum log_compression : int { compress_none = 0, compress_gzip = 1, compress_bzip2 = 2, compress_zstd = 3, compress_xz = 4 };
extern log_compression LogCompression;

// Clears the month's counters: response counts, day and hour arrays, the
// month totals, cur_day_sites and max_hourly_hits; first_day and last_day
// become 1. The position fields, cur_hour_hits and the history stay; the
// tables are the month cycle's to empty (main/month_cycle.h: reset_month).
void clear_month_counters();
