// Record pipeline: the road of one log line from the log reader into the
// month. Every line goes the same way, in this order:
//
//   read_line      a line from the log (an oversized one skipped whole)
//   prepare_line   parse it into the input's record; lower-case the host
//                  and the month letters; date check; normalise the fields;
//                  host check (when no resolver cache is open); page test;
//                  search words
//   count_line     the messages kept so far; sequence check; month cycle;
//                  host look-up and check (with a resolver cache); filters
//                  and counts
//
// Reading and preparing write only into the reading_state and the
// prepared_line they are given, so that the reading thread of the two-thread
// pass (main/read_ahead.h) may run them while this thread counts. Counting
// runs on the one thread that owns run_state, month_totals, the tables and
// the order of the messages. The one-thread pass here calls the same steps
// in the same order, each line through all three before the next.
//
// Needs the log reader, the parsers, record processing, the resolver cache
// and the month cycle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/log_rec.h"
#include "input/parse.h"
#include "run/record_time.h"
#include "stats/prefetch.h"
#include "stats/process.h"

constexpr int line_buffer_size = 4096;  // at most 4095 characters and a zero

enum line_kind : int {
    line_read = 0,       // a line is in the reading state
    line_oversized = 1,  // a line over the buffer was read and skipped whole
    line_end = 2,        // the input has ended
};

enum line_outcome : int { line_counted = 0, line_ignored = 1, line_bad = 2 };

enum sequence_code : int {
    sequence_ok = 0,
    sequence_folded = 1,   // record moved into the current hour slot
    sequence_skipped = 2,  // record too far back in time (or already counted)
};

// What reading one input writes, line after line: the line as read, the
// record it is parsed into, how far that record has to be cleared, and the
// input's last date. One per input; nothing in it is shared.
struct reading_state {
    std::size_t input = 0;        // which open input (input/log_reader.h) it reads
    char line[line_buffer_size];
    std::size_t length = 0;       // bytes of the line (NUL bytes inside count)
    std::size_t text_length = 0;  // its strlen
    bool ended = false;           // the input ended inside an oversized line
    log_record rec;
    record_clearing clearing{sizeof rec.request, sizeof rec.referrer};
    date_memo dates;
};

// What preparing a line gives the counting step besides the record itself.
struct prepared_line {
    record_code parsed;        // of the parse
    date_code dated;           // of a parsed record
    char head[8];              // the line's first bytes as read, terminated
    parse_warnings parse_kept; // the parse's warnings, when it was asked to keep them
    record_time when;          // of a dated record
    prepare_notes notes;       // of a dated record
    prepared_fields fields;    // of a dated record
};

// Builds the case map of bytes from the locale and the classes of record
// processing; call at start-up once the locale's character classes are set,
// before any line is prepared.
void start_pipeline();

// Reads the next line into in. An oversized line is skipped whole (with its
// messages when report is on) and comes back as line_oversized; line_end
// once the input has ended.
[[nodiscard]] line_kind read_line(reading_state& in, bool report);

// Prepares the line in in (read_line gave line_read) into out, the record
// into in.rec. check_hosts: no resolver cache is open, so the host is checked
// here. keep_parse_warnings: the parse keeps its warnings in out->parse_kept
// for count_line to print (the form without Debug); otherwise it prints them
// at once (with Debug, with the field's text).
void prepare_line(reading_state& in, prepared_line* out, bool check_hosts, bool keep_parse_warnings);

// Counts one line more as read and ticks the progress line when
// *progress_at is reached. Every line, oversized ones too, passes here
// first, on the counting side.
void count_line_read(uint64_t* progress_at);

// The counting step of an oversized line: a bad record, with its message
// unless the reading side printed it already.
void count_oversized(bool reported);

// The counting step of a prepared line. rec holds its record (the reading
// state's own in the one-thread pass, the counting side's copy in the
// other); hashes are those of rec's names, or nullptr to take them here.
// shown is the whole line as read, kept for Debug's messages (nullptr
// without Debug). Raises the run_state counters; returns the outcome.
line_outcome count_line(prepared_line& p, log_record& rec, const name_hashes* hashes, const char* shown);

// Places the record in time against month_totals: sets prev_timestamp and
// record_timestamp, moves last_timestamp forward, handles the resume check of
// an incremental run (resetting the month without a report when the first
// newer record is in another month). Returns sequence_ok (in sequence),
// sequence_folded (when now holds the current position of month_totals) or
// sequence_skipped.
[[nodiscard]] sequence_code check_sequence(record_time* when);

// One line already read into in (line_read; in.length set): prepared and
// counted at once, as the one-thread pass does it.
line_outcome process_line(reading_state& in);

// The main pass on this thread alone, to the end of the log (of the logs,
// merged in time order by main/merge.h, when several are open); progress_at
// as progress_start gave it.
void one_thread_pass(uint64_t progress_at);
