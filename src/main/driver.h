// Run driver: the program's entry. Reads the settings, opens the log, runs
// the optional resolver pass, loads history and state, runs the main pass
// (main/pipeline.h, on two threads through main/read_ahead.h), and writes
// reports, history, state and the summary index at the end.
//
// Owns the order of a run and the lock of its output directory; the steps of
// one record are the pipeline's, the closing of months the month cycle's
// (main/month_cycle.h), the completion of the settings start-up's
// (main/start_up.h), and the exit statuses exit_status.h's.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the whole program; returns its exit status (main/exit_status.h: 0
// normal end; 1 help, version, unopenable plain log, bad output directory,
// resolver-only mode without cache, failed restore, no valid record; 2
// unopenable compressed log; 3 the run's work is not saved and it should be
// run again over the same log: another run holds the output directory (or
// its lock file cannot be opened; nothing is touched then), or a page,
// graph, dump, the history or the state could not be written (the earlier
// state is kept), or, in a run whose only product is the DNS cache, the
// cache could not be saved; 9 log is a symbolic link).
//
// Order of the files at the end of a run: pages, graphs and dumps, then the
// history, then the summary index, and the state last, renamed into place
// only when every other file was written and the directories are synced; so
// the state on disk always belongs to a run whose files are all in place.
// The output directory is held with an exclusive lock on "corvalist.lock"
// (resolver-only mode excepted) from before anything is written to the end
// of the run, when the lock file is removed.
int run_corvalist(int argc, char** argv);

// Formats the final statistics line ("12 records (1 ignored, 2 bad) in 1
// seconds, 12/sec\n") into buf (size bytes, always terminated). elapsed is
// the difference of the two clock readings in seconds; 0 counts as 1.
void format_timing_line(char* buf, std::size_t size, uint64_t records_read,
                        uint64_t records_ignored, uint64_t records_bad, double elapsed);
