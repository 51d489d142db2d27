// Run driver: start-up, the passes over the log, and the end of a run. See
// main/driver.h.
#include "main/driver.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "input/log_reader.h"
#include "input/parse.h"
#include "lang/lang.h"
#include "main/exit_status.h"
#include "main/month_cycle.h"
#include "main/pipeline.h"
#include "main/read_ahead.h"
#include "main/start_up.h"
#include "persist/history.h"
#include "persist/safe_file.h"
#include "persist/state.h"
#include "report/index_page.h"
#include "resolve/dns.h"
#include "resolve/geo.h"
#include "run/config.h"
#include "run/console.h"
#include "run/month.h"
#include "run/settings.h"
#include "stats/tables.h"

void format_timing_line(char* buf, std::size_t size, uint64_t records_read,
                        uint64_t records_ignored, uint64_t records_bad, double elapsed) {
    if (size == 0) return;
    buf[0] = '\0';
    std::size_t used = 0;
    auto add = [&](int n) {
        if (n > 0) used += static_cast<std::size_t>(n);
        if (used >= size) used = size - 1;
    };
    using ull = unsigned long long;
    add(std::snprintf(buf + used, size - used, "%llu %s ", static_cast<ull>(records_read),
                      word_records));
    if (records_ignored != 0) {
        add(std::snprintf(buf + used, size - used, "(%llu %s", static_cast<ull>(records_ignored),
                          word_ignored));
        if (records_bad != 0)
            add(std::snprintf(buf + used, size - used, ", %llu %s) ", static_cast<ull>(records_bad),
                              word_bad));
        else
            add(std::snprintf(buf + used, size - used, ") "));
    } else if (records_bad != 0) {
        add(std::snprintf(buf + used, size - used, "(%llu %s) ", static_cast<ull>(records_bad),
                          word_bad));
    }
    // The clock difference is kept in single precision, as shown.
    float seconds = static_cast<float>(elapsed);
    if (seconds == 0) seconds = 1;
    add(std::snprintf(buf + used, size - used, "%s %.0f %s", word_in, static_cast<double>(seconds),
                      word_seconds));
    const double rate = static_cast<double>(records_read) / static_cast<double>(seconds);
    if (rate >= 1) {
        const int shown = rate >= 2147483647.0 ? 2147483647 : static_cast<int>(rate);
        add(std::snprintf(buf + used, size - used, ", %d/sec\n", shown));
    } else {
        add(std::snprintf(buf + used, size - used, "\n"));
    }
}

namespace {

// The main pass over the log, with the progress line on a terminal: on two
// threads, or on this one alone with Debug (whose messages show whole lines)
// and when no second thread can be had.
void main_pass() {
    const uint64_t progress_at = progress_start(settings.Verbosity == verbosity_normal, log_read_position);
    if (settings.Debug || !read_ahead_pass(progress_at)) one_thread_pass(progress_at);
    progress_stop();
}

// The window is set up once any month has been read or added.
bool history_has_months() { return history[history_months - 1].year != 0; }

void write_index_when_history() {
    if (history_has_months()) write_summary_index();
}

void close_lookups() {
    if (dns_cache_is_open()) close_dns_cache();
    close_geo_database();
}

// The files of a run are put in place in an order that makes the state file
// the one recovery point: pages, graphs and dumps first, then the history,
// then the summary index, and the state last of all, each renamed over the
// old file only when complete and the directories synced before the state is
// renamed. Whatever the moment a run dies (a kill, the OOM killer, a
// reboot), the state on disk is that of the run before or of this one. Run
// again over the same log from the earlier state, the run counts the same
// records again and overwrites every month it touches (history entries are
// set, never added to), so it ends with the files of one clean run; from the
// later state, every record is already counted and only the summary index is
// written again. For the same reason a run in which any file could not be
// written (a full disk) leaves the earlier state in place: its rerun, once
// space is freed, recounts and rewrites everything.
run_end end_of_run(std::time_t start_time) {
    run_state_rec& r = run_state;
    close_log();
    if (!r.any_valid_record) {
        if (settings.Verbosity != verbosity_silent) std::printf("%s\n", con_no_valid_records);
        write_index_when_history();
        close_lookups();
        return unwritten_files() != 0 ? run_unsaved : run_no_valid_record;
    }

    close_open_month();

    bool state_prepared = false;
    bool state_failed = false;
    if (r.records_read > r.records_ignored + r.records_bad) {
        if (settings.Incremental) {
            // A failed save keeps the old state: the next run then restores
            // the old position and counts this log again, where a missing
            // state would have lost the month's earlier runs.
            state_prepared = prepare_state() == state_ok;
            state_failed = !state_prepared;
            if (state_failed && settings.Verbosity != verbosity_silent) std::fprintf(stderr, "%s\n", con_state_save_error);
        }
        // After the save, so that the saved state still holds the open visits.
        close_visits(r.record_timestamp);
        finish_closed_month();
        if (write_history() != history_ok) note_unwritten_file();
    }
    write_index_when_history();
    if (!sync_replaced_directories()) note_unwritten_file();

    if (state_prepared) {
        if (unwritten_files() != 0) {
            discard_state();
            state_failed = true;
        } else {
            state_failed = commit_state() != state_ok;
        }
        if (state_failed && settings.Verbosity != verbosity_silent) std::fprintf(stderr, "%s\n", con_state_save_error);
    }

    if (settings.TimeMe || settings.Verbosity == verbosity_normal) {
        const std::time_t end_time = std::time(nullptr);
        char text[256];
        format_timing_line(text, sizeof text, r.records_read, r.records_ignored, r.records_bad,
                           std::difftime(end_time, start_time));
        std::fputs(text, stdout);
    }
    close_lookups();
    return state_failed || unwritten_files() != 0 ? run_unsaved : run_done;
}

// The lock file of the output directory: it exists while a run holds it and
// is removed, still locked, when the run ends, so that a run that meets no
// fault leaves the directory as it would be without it. One left by a killed
// run is simply taken over.
constexpr char lock_name[] = "corvalist.lock";
int lock_fd = -1;

// Takes the output directory (the current directory by now) for this run:
// an exclusive record lock on the lock file that never waits, so that
// overlapping runs (two cron jobs) cannot both write history, state and
// pages. A record lock, not flock: it is not shared with forked resolver
// children, and it works on network file systems. The lock file is opened
// without following a link. Returns run_done, or run_unsaved after its
// message when another run holds the directory or the lock file cannot be
// opened; nothing has been written then.
run_end take_output_lock() {
    // A run that ends removes the file it locked; one that opened that file
    // just before may then lock it after all, and must try again with the
    // file now under the name.
    for (int attempt = 0; attempt < 16; ++attempt) {
        lock_fd = open(lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (lock_fd < 0) {
            if (errno == ELOOP)
                std::fprintf(stderr, "%s %s (symlink)\n", con_file_open_error, lock_name);
            else
                std::fprintf(stderr, "%s %s!\n", con_file_open_error, lock_name);
            return run_unsaved;
        }
        struct flock whole{};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(lock_fd, F_SETLK, &whole) != 0) break;
        struct stat locked, named;
        if (fstat(lock_fd, &locked) == 0 && lstat(lock_name, &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino)
            return run_done;
        close(lock_fd);
    }
    if (errno == EACCES || errno == EAGAIN || errno == ENOENT) {
        char here[4096];
        const char* dir = settings.OutputDir;
        if (dir == nullptr) dir = getcwd(here, sizeof here) != nullptr ? here : con_current_dir;
        std::fprintf(stderr, "%s %s\n", con_output_busy, dir);
    } else {
        std::fprintf(stderr, "%s %s!\n", con_file_open_error, lock_name);
    }
    if (lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
    return run_unsaved;
}

// Removes the lock file while still holding it, then lets it go.
void release_output_lock() {
    if (lock_fd < 0) return;
    unlink(lock_name);
    close(lock_fd);
    lock_fd = -1;
}

struct output_lock_release {
    ~output_lock_release() { release_output_lock(); }
};

// The steps of a run up to its end; run_corvalist maps the result to the
// exit status.
int run(int argc, char** argv) {
    settings_rec& s = settings;
    // The tables are emptied at every month's end and filled again at once:
    // the C library is told to keep freed memory (and to serve the tables'
    // blocks from it) instead of returning it, so a new month does not pay
    // for fresh pages again. The peak stays that of the busiest month.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    std::setlocale(LC_CTYPE, "");
    start_pipeline();
    console_start();

    read_default_config();
    int first_argument = argc;
    if (const options_code asked = process_options(argc, argv, &first_argument); asked != options_ok)
        return exit_status_of(asked);
    if (first_argument < argc) s.LogFile = argv[first_argument];
    // A name beginning with "-" is standard input; open_log sets
    // LogCompression from the name's ending.
    if (s.LogFile != nullptr && s.LogFile[0] == '-') s.LogFile = nullptr;

    const bool lookup_only = argv[0] != nullptr && std::strstr(argv[0], "corvalookup") != nullptr;
    clear_month_counters();
    clear_history();
    complete_settings(lookup_only);
    free_all_tables();
    // The settings are final from here on.

    if (s.Verbosity == verbosity_normal) print_version_line(stdout);

    // Every name after the options is a log; without any, the LogFile
    // lines of the configuration. open_logs prints its failure messages and
    // the "Using logfile" lines itself; every log is open (or the run
    // refused) before anything is read or written.
    std::vector<const char*> log_names;
    for (int i = first_argument; i < argc; ++i) log_names.push_back(argv[i]);
    if (log_names.empty()) {
        if (s.LogFile != nullptr || s.MoreLogFiles != nullptr) log_names.push_back(s.LogFile);
        for (const nlist* more = s.MoreLogFiles; more != nullptr; more = more->next) log_names.push_back(more->pattern);
    }
    if (const log_reader_code opened = open_logs(log_names.data(), log_names.size()); opened != log_ok)
        return exit_status_of(opened);

    if (s.OutputDir != nullptr && chdir(s.OutputDir) != 0) {
        std::fprintf(stderr, "%s %s\n", con_chdir_error, s.OutputDir);
        return exit_status_of(run_bad_output_dir);
    }

    if (lookup_only) {
        if (s.DNSCache == nullptr) {
            std::fprintf(stderr, "%s\n", con_no_dns_cache);
            return exit_status_of(run_no_dns_cache);
        }
    } else if (const run_end locked = take_output_lock(); locked != run_done) {
        // The resolver-only mode writes nothing here but the cache, which
        // has a lock of its own; it may run beside a report run.
        return exit_status_of(locked);
    }
    const output_lock_release release_at_return;
    // What the resolver pass made of the cache: a cache that could not be
    // saved is the failure of a run whose only output is that cache
    // (resolver-only mode, standard input); one that could not be opened,
    // was damaged or is not there is not used by the main pass either.
    dns_code resolved = dns_ok;
    if (s.DNSCache != nullptr && s.DNSChildren != 0) {
        // A log that cannot seek (standard input from a pipe) is copied as
        // the resolver pass reads it, so that the main pass can read it
        // again: in TMPDIR, else in the output directory (entered by now).
        const char* tmpdir = std::getenv("TMPDIR");
        const char* spool_dir = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : ".";
        if (!lookup_only && spool_unseekable_inputs(spool_dir) != log_ok) return exit_status_of(log_spool_failed);
        if (s.Verbosity == verbosity_normal) std::printf("%s (%d): ", con_dns_lookup, s.DNSChildren);
        std::fflush(stdout);
        // The line stays open for the pass's statistics; any other message
        // ends it first.
        if (s.Verbosity == verbosity_normal) console_hold_line();
        resolved = resolve_log_addresses();
        if (s.Verbosity == verbosity_normal) console_release_line();
        const run_end cache_end = resolved == dns_save_failed ? run_unsaved : run_done;
        if (lookup_only) return exit_status_of(cache_end);
        if (rewind_log() != log_ok) {
            // The copy of an unseekable log could not be written (a full
            // disk): the report cannot be made, and the run says so.
            std::fprintf(stderr, "%s %s\n", con_spool_error, spool_dir);
            return exit_status_of(run_unsaved);
        }
        // The main pass reads the directives again from the top; columns left
        // from the end of the first pass must not name its first data lines.
        reset_w3c_columns();
    }
    if (lookup_only) return exit_status_of(run_done);

    const bool cache_usable = resolved == dns_ok || resolved == dns_save_failed;
    if (s.DNSCache != nullptr && cache_usable && open_dns_cache() == dns_ok && s.Verbosity == verbosity_normal)
        std::printf("%s %s\n", con_using_dns_cache, s.DNSCache);
    if (s.GeoDB) {
        // Without the database the countries section finds no country for
        // an address (resolve/geo.h: geo_database_is_open).
        if (open_geo_database(s.GeoDBDatabase) == nullptr) {
            if (s.Verbosity != verbosity_silent) {
                std::printf("%s: %s\n", con_geodb_open_error,
                            s.GeoDBDatabase != nullptr ? s.GeoDBDatabase : con_default);
                std::printf("GeoDB %s\n", con_lookups_disabled);
            }
        } else if (s.Verbosity == verbosity_normal) {
            char version[geo_version_size];
            std::printf("%s %s\n", con_using, geo_database_version(version));
        }
    }

    if (s.Verbosity == verbosity_normal)
        std::printf("%s %s\n", con_creating_output, s.OutputDir != nullptr ? s.OutputDir : con_current_dir);

    if (s.HostName[0] != '\0' && s.Verbosity == verbosity_normal) std::printf("%s '%s'\n", con_report_hostname, s.HostName);

    if (!s.IgnoreHist) {
        // history_missing is a first run's: it has printed its message, and
        // the run starts an empty window.
        [[maybe_unused]] const history_code read = read_history();
    } else if (s.Verbosity == verbosity_normal) {
        std::printf("%s\n", con_ignoring_history);
    }

    if (s.Incremental) {
        if (const restore_code code = restore_state(); code != restore_ok) {
            std::fprintf(stderr, "%s (%d)\n", con_state_restore_error, code);
            return exit_status_of(run_restore_failed);
        }
    }

    const std::time_t start_time = std::time(nullptr);
    run_state.records_read = run_state.records_ignored = run_state.records_bad = 0;
    run_state.any_valid_record = false;

    main_pass();
    return exit_status_of(end_of_run(start_time));
}

}  // namespace

int run_corvalist(int argc, char** argv) { return run(argc, argv); }
