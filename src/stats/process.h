// Record processing: turns the raw fields of a parsed log record into the
// names that are counted, checks the host, applies the include and ignore
// lists, and counts the record into month_totals (its response counts too)
// and the statistics tables.
//
// Two steps. Preparing (prepare_fields) works in place on a record of the
// caller's and writes nothing else, so that either thread of the main pass
// may run it; its messages are kept for the counting step, which prints them
// once the record is known to be counted. Counting (count_record) runs on the
// one thread that owns the month and the tables. Needs settings, run_state
// (record number and timestamp), month_totals (the record's day and hour, as
// the month cycle has set them) and the tables with their prefetching.
#pragma once

#include <cstdint>

#include "input/log_rec.h"

enum process_code : int {
    record_counted = 0,
    record_ignored = 1,  // removed by an ignore list; nothing of it was counted
};

// Messages of preparing one record, in the order they arose: the over-long
// field warnings ("Warning: Truncating oversized referrer field", printed
// "%s [%llu]\n" with the record number, only while Verbosity is not 0) and,
// with Debug, the URL conversions ("Converted URL '%s' to '/'\n", "Invalid
// URL: '%s'\n"), which keep the URL they replaced in debug_url.
struct prepare_notes {
    enum note : uint8_t { field_cut, url_converted, url_invalid };
    static constexpr int capacity = 3;  // a URL conversion, the referrer and the request cut
    note kind[capacity];
    const char* message[capacity];  // the catalogue text of a field_cut
    int count = 0;
    // Where a URL conversion keeps the URL it replaced (line-sized, the
    // caller's; only a pass with Debug needs one). nullptr: printed at once.
    char* debug_url = nullptr;
};

// What preparing found out about a record, for counting it.
struct prepared_fields {
    bool page;          // the page test of its URL
    bool search;        // search_words holds the words of a page's search, ready to count
    bool host_checked;  // check_host has run on the host
};

// Builds the character classes of URLs and hosts; call once the locale's
// character classes are set, before records are prepared on another thread
// (the first normalise_record builds them otherwise).
void prepare_record_processing();

// Rewrites request (into the URL), referrer, search_words, user_agent and
// user of rec; the notes are reset first.
void normalise_record(log_record& rec, prepare_notes* notes);

// Checks rec.host: lowers it, or makes it "Invalid". before_lookup is the
// host as logged when a resolver cache has just replaced it (nullptr when it
// has not): a bad name from the cache gives way to that address. Returns
// whether the host is other than it was before the check (or the lookup).
bool check_host(log_record& rec, const char* before_lookup);

// The whole preparation after the date check: normalise_record, check_host
// when check_hosts (the caller's host check needs no resolver cache), the
// page test and, for a page while TopSearch is not 0, the search words of
// the referrer as logged, put in place of the query in search_words.
prepared_fields prepare_fields(log_record& rec, bool check_hosts, prepare_notes* notes);

// Prints the kept notes of a record (record_number names it in the warnings).
void print_prepare_notes(const prepare_notes& notes, uint64_t record_number);

// Applies the filters to the prepared rec and counts it at day
// month_totals.day and hour month_totals.hour with timestamp
// run_state.record_timestamp. host_unchanged: the host is what the record's
// names were hashed from (stats/prefetch.h, use_name_hashes before this).
// Returns record_counted or record_ignored.
[[nodiscard]] process_code count_record(log_record& rec, const prepared_fields& fields, bool host_unchanged);
