// Log reader: hands out the log one line at a time from a plain file, a gzip,
// bzip2, zstd or xz file (chosen by the name's ending alone) or standard
// input.
//
// Owns the open inputs, one record each (its descriptor, decoder and block
// buffer), in the order the logs were named; a run reads one log or
// several, and the functions without an input number act on the first. The
// decoders are in input/packed.h. Needs settings (Verbosity,
// Debug, LogType for the opening line), the console texts of the catalogue
// and LogCompression (run/month.h), which open_log sets.
// A line handed out holds at most 4095 characters including its newline and
// is always zero-terminated; a longer line comes out as log_oversized and is
// skipped whole by skip_oversized_line, so nothing of it reaches a parser.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int log_line_size = 4096;   // caller's buffer: 4095 characters and a zero
constexpr int log_line_limit = 4095;  // longest piece one read hands out

enum log_reader_code : int {
    log_ok = 0,                  // a line (or the input) is ready
    log_open_failed = 1,         // a plain file could not be opened (exit status 1)
    log_packed_open_failed = 2,  // a compressed file could not be opened (exit status 2)
    log_end = 3,                 // end of input or read error: the pass ends normally
    log_oversized = 4,           // 4095 characters without a newline were read
    log_no_rewind = 5,           // standard input cannot be rewound
    log_spool_failed = 6,        // no spool file for an unseekable input could be made
    log_symlink = 9,             // the log name is a symbolic link (exit status 9)
};

// Opens the log. name nullptr, "" or beginning with "-" means standard input;
// a name ending in ".gz" is read as gzip, ".bz2" as bzip2, ".zst" as zstd,
// ".xz" as xz, anything else as plain text (LogCompression is set
// accordingly). A symbolic link is
// refused. Prints the failure messages itself ("Error: Can't open log file"
// with "(symlink)" only when Verbosity is not 0, the two open failures
// always) and, with Verbosity 2, the "Using logfile ..." line, which names
// the kind as "gzip-", "bzip-", "zstd-" or "xz-" before the log type. Returns log_ok,
// log_symlink, log_packed_open_failed or log_open_failed; the three failure
// codes are the exit statuses the caller ends the run with. The name is
// copied (a bzip2 rewind opens it again).
[[nodiscard]] log_reader_code open_log(const char* name);

// Opens count logs (none: standard input) in order as open_log opens one,
// each with its own "Using logfile" line; input i is names[i]. Standard input
// may be named once: a second "-" (or empty name) is refused with "Error:
// Standard input (-) named more than once" (log_open_failed). The limit of
// open files is raised as far as the hard limit allows; a count beyond it is
// refused with "Error: Too many log files for the limit of open files",
// with the count and the limit (log_open_failed), as is an open that finds
// no descriptor left. On any failure every input opened so far is closed
// again and the failing one's code returned; nothing has been read then.
// LogCompression is that of the first log.
[[nodiscard]] log_reader_code open_logs(const char* const* names, std::size_t count);

// How many inputs are open (1 after open_log).
std::size_t log_input_count();

// Reads the next line into buf (log_line_size bytes): up to and including its
// newline, at most 4095 characters, zero-terminated. Returns
//   log_ok        a line; *length (when given) is the number of bytes stored,
//                 which can exceed strlen(buf) when the line holds NUL bytes;
//                 *text_length (when given) is strlen(buf);
//   log_oversized 4095 characters and no newline were read (the line is
//                 longer than the buffer): count it as one record and call
//                 skip_oversized_line before reading on;
//   log_end       end of input or a read error.
// A plain or standard-input last line without a newline is handed out as it
// is; from compressed input such a last line is dropped (zstd and xz follow
// gzip and bzip2 here: a compressed log is a finished one, and a piece
// without a newline at its end is a write that was cut). Damage in a
// compressed file ends the input as its end does (input/packed.h says what
// of the text before it is handed out).
[[nodiscard]] log_reader_code read_log_line(char* buf, std::size_t* length = nullptr, std::size_t* text_length = nullptr);

// read_log_line and skip_oversized_line for input number input (below
// log_input_count()).
[[nodiscard]] log_reader_code read_input_line(std::size_t input, char* buf, std::size_t* length = nullptr,
                                              std::size_t* text_length = nullptr);

// Discards the rest of the oversized line whose first 4095 characters are in
// buf, reading pieces until one ends with a newline or holds fewer than 4095
// characters or the input ends. With report on (the main pass) and Verbosity
// not 0, first prints "Error: Skipping oversized log record" and, with Debug,
// ":\n" and the first piece, else a newline; with Debug every further piece is
// echoed to standard error, the last one followed by a newline. With report
// off (the resolver's pass) it is silent. buf is overwritten. Returns log_ok,
// or log_end when the input ended while discarding.
[[nodiscard]] log_reader_code skip_oversized_line(char* buf, bool report);
[[nodiscard]] log_reader_code skip_oversized_input_line(std::size_t input, char* buf, bool report);

// The message skip_oversized_line prints without Debug, for a caller that
// skipped silently and reports the line later.
void print_oversized_message();

// Positions every input at its first line again (bzip2 closed and reopened by
// name; the other kinds sought to their start and their decoder started
// afresh, also after damage) with the block buffers emptied. Returns log_ok,
// or log_no_rewind when an input cannot be rewound: standard input or a
// plain input that cannot seek (a named pipe), unless
// spool_unseekable_inputs was called before it was read, or its spool could
// not be written. A compressed file that cannot be read again is not
// reported: the next read returns log_end.
[[nodiscard]] log_reader_code rewind_log();

// Makes the unseekable inputs rewindable, before they are first read: each
// is copied, as it is read, into an unlinked file made in dir (0600, so
// that nobody else reads the log), which a rewind hands out again before
// the input reads on. A standard input redirected from a regular file needs
// no copy and is sought back to where it started. Returns log_ok, or
// log_spool_failed after "Error: Can't make a spool file for the log in"
// and dir when the file cannot be made.
[[nodiscard]] log_reader_code spool_unseekable_inputs(const char* dir);

// How far the open logs have been read: *done bytes of the files (of the
// compressed files for the compressed kinds) out of *size, over the inputs
// that are regular files. False when none is (standard input from a pipe or
// a terminal) or nothing is open. Asks the kernel for the descriptor's position and never looks at
// the stream's state, so it may be called on another thread than the one
// reading; the position runs ahead of the lines handed out by at most the
// blocks read ahead.
bool log_read_position(uint64_t* done, uint64_t* size);

// Closes every input (standard input is left open). Safe to call twice.
// Nothing a reader's close can meet is worth reporting, so it returns nothing.
void close_log();
