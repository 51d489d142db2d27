// Merge of several logs: the lines of every open input (input/log_reader.h)
// in time order, for a run over the logs of servers behind a load balancer
// or over rotated logs named in any order.
//
// Each input has a head: its next line, read and prepared (main/pipeline.h)
// into a reading state of its own. The merge always hands out the head with
// the earliest timestamp, a tie going to the input named first, and then
// reads that input's next line; a line without a timestamp (unparsable, a
// bad date, a comment, an oversized line) keeps the time of its input's
// last dated line (0 before the first), so that it comes out beside its
// neighbours. W3C logs each declare their own columns: every head parses
// with a column table of its own. Within one input the order is kept as it stands: its own
// records that go back in time meet the sequence check as they would in a
// run over that log alone.
//
// Runs on one thread, the one that reads: the one-thread pass's, or the
// reading thread of the two-thread pass (main/read_ahead.h). Preparing
// writes only into the heads, so the counting side sees nothing of it.
// The heads are the merge's own, made by start_merge and freed by end_merge.
#pragma once

#include <cstddef>

#include "main/pipeline.h"

// One merged line: where its line and record are and what preparing it
// gave. Valid until the next next_merged_line.
struct merged_line {
    line_kind kind;
    reading_state* in;       // of line_read: the line and record
    prepared_line* prepared; // of line_read
    const char* shown;       // of line_read with debug_copies: the line as read
};

// Sets up a head for each open input and reads and prepares the first line
// of each. check_hosts and keep_parse_warnings as for prepare_line;
// debug_copies keeps the whole line and the replaced URL for Debug's
// messages. Oversized lines are skipped silently: their message is the
// counting step's.
void start_merge(bool check_hosts, bool keep_parse_warnings, bool debug_copies);

// The next line in time order; kind line_end once every input has ended.
merged_line next_merged_line();

// Frees the heads.
void end_merge();
