// Exit statuses of the program, and the one table that maps the codes which
// end a run (the options', the log reader's and the run's own) to them.
// Subsystems answer in their own codes; only this table knows what a cron
// job or a script sees.
#pragma once

#include "input/log_reader.h"
#include "run/config.h"

enum exit_status : int {
    exit_done = 0,         // a normal end (also --help and --version)
    exit_failed = 1,       // see the table
    exit_packed_log = 2,   // a compressed log could not be opened
    exit_unsaved = 3,      // the run's work is not saved: run it again over the same log
    exit_log_symlink = 9,  // the log is a symbolic link
};

// The run's own ends, beside the options and the log reader.
enum run_end : int {
    run_done = 0,
    run_bad_output_dir = 1,   // the output directory cannot be entered
    run_no_dns_cache = 2,     // resolver-only mode without a cache file
    run_restore_failed = 3,   // the incremental state cannot be restored
    run_no_valid_record = 4,  // no record passed the date check
    run_unsaved = 5,          // a page, graph, dump, the history, the state or (in a run
                              // whose only output it is) the DNS cache could not be written,
                              // or another run holds the output directory
};

enum exit_source : int { from_options, from_log, from_run };

// exit_table[k] -> {from_log, log_symlink, exit_log_symlink}: the run ends
// with exit_log_symlink when the log reader refuses a symbolic link.
struct exit_row {
    exit_source source;
    int code;
    exit_status status;
};

inline constexpr exit_row exit_table[] = {
    {from_options, options_ok, exit_done},
    {from_options, options_help_shown, exit_failed},
    {from_options, options_text_shown, exit_done},
    {from_options, options_text_unwritten, exit_failed},
    {from_options, options_unknown, exit_failed},
    {from_log, log_ok, exit_done},
    {from_log, log_open_failed, exit_failed},
    {from_log, log_packed_open_failed, exit_packed_log},
    {from_log, log_symlink, exit_log_symlink},
    {from_log, log_spool_failed, exit_failed},
    {from_run, run_done, exit_done},
    {from_run, run_bad_output_dir, exit_failed},
    {from_run, run_no_dns_cache, exit_failed},
    {from_run, run_restore_failed, exit_failed},
    {from_run, run_no_valid_record, exit_failed},
    {from_run, run_unsaved, exit_unsaved},
};

// The status of a code of source; a code the table does not hold ends the
// run as failed.
constexpr exit_status exit_status_of(exit_source source, int code) {
    for (const exit_row& row : exit_table)
        if (row.source == source && row.code == code) return row.status;
    return exit_failed;
}
constexpr exit_status exit_status_of(options_code code) { return exit_status_of(from_options, code); }
constexpr exit_status exit_status_of(log_reader_code code) { return exit_status_of(from_log, code); }
constexpr exit_status exit_status_of(run_end end) { return exit_status_of(from_run, end); }

static_assert(exit_status_of(log_packed_open_failed) == 2 && exit_status_of(log_symlink) == 9 &&
                  exit_status_of(run_unsaved) == 3 && exit_status_of(options_text_shown) == 0,
              "the statuses the manual gives");
