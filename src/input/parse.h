// Record parsers: turn one log line into log_rec (input/log_rec.h), by the
// configured LogType: common/combined, FTP transfer, caching-proxy native or
// W3C extended.
//
// Owns log_rec and the W3C column table. Needs settings (LogType, Verbosity,
// Debug, TrimSquidURL) and the truncation warnings of the catalogue. Every
// parser works in place on the writable line (separators become zero bytes),
// copies each field once into its fixed slot, cuts what does not fit and
// warns about it on standard error (Verbosity not 0; with Debug, ": " and the
// field). Nothing is allocated per line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/log_rec.h"

enum record_code : int {
    record_good = 0,  // the record holds the line's fields
    record_bad = 1,   // the line does not have the shape of a record
};

// How far the last parse into a record may have written into its request
// and referrer, so that the next parse clears only that much; a new record
// starts as {sizeof request, sizeof referrer} unless it is known to be zero.
// zero: the record was cleared since (clear_parsed_record), the next parse
// need not clear it.
struct record_clearing {
    std::size_t request_used, referrer_used;
    bool zero = false;
};

// Truncation warnings of one parse kept for printing later, in their order:
// the catalogue message of each (the form without Debug, "%s\n").
struct parse_warnings {
    static constexpr int capacity = 8;  // a parser warns at most five times a line
    const char* message[capacity];
    int count;
};

// Clears log_rec and parses line (writable, zero-terminated, at most 4095
// characters, normally ending in a newline) with the parser of
// settings.LogType (log_ftp, log_squid, log_w3c; any other value clf).
// The line is cut into fields in place: keep a copy first to show it later.
// Returns record_good or record_bad; after record_bad log_rec is partly
// filled and must not be used.
[[nodiscard]] record_code parse_record(char* line);

// The same into rec, cleared as far as clearing records. With warnings not
// nullptr (and Verbosity not 0) the truncation warnings are kept there
// instead of being printed; without Debug only, as the kept form shows no
// field text.
[[nodiscard]] record_code parse_record(char* line, log_record& rec, record_clearing& clearing,
                                        parse_warnings* warnings);
// The same for a line of len characters (its strlen, known to the caller).
[[nodiscard]] record_code parse_record(char* line, std::size_t len, log_record& rec, record_clearing& clearing,
                                        parse_warnings* warnings);

// Clears rec after its record has been used, as the next parse would before
// it starts. A caller that is finished with the record clears it at once:
// the stores then no longer hold up the next line's parse (measured some 7%
// faster on the reading thread).
void clear_parsed_record(log_record& rec, record_clearing& clearing);

// Prints a kept truncation warning as the parse would have (without Debug).
void print_parse_warning(const char* message);

// Cuts line[0..end) in place into fields: every blank or tab outside double
// quotes, brackets and parentheses becomes a zero byte. A double quote not
// preceded by a backslash toggles quoting (at the line start always); "(" and
// "[" outside quotes open a level, ")" and "]" close one when open. Stops at
// end or at the first zero byte.
void split_fields(char* line, char* end);

// The four parsers; each expects rec cleared, line zero-terminated with
// length len (= strlen(line)), and returns record_good or record_bad.
[[nodiscard]] record_code parse_clf(char* line, std::size_t len, log_record& rec);

// The common shape of a common or combined line read in a single pass,
// without cutting the line: true when line has that shape and nothing out
// of the ordinary (a tab, a bracket or parenthesis outside quotes, an escaped
// quote, a field over its limit or a missing one), rec then holding exactly
// what parse_clf gives; false, with line and rec untouched, sends the line to
// parse_clf.
bool parse_clf_plain(const char* line, std::size_t len, log_record& rec);
[[nodiscard]] record_code parse_ftp(char* line, std::size_t len, log_record& rec);
[[nodiscard]] record_code parse_squid(char* line, std::size_t len, log_record& rec);
[[nodiscard]] record_code parse_w3c(char* line, std::size_t len, log_record& rec);

// Forgets every W3C column declared so far in the table in use (the run
// starts this way; tests use it between cases).
void reset_w3c_columns();

// W3C column tables of their own, for a reader of several logs, each of which
// declares its own columns: a new table is empty and owned by the caller
// (free_w3c_columns; a table in use is given up first). use_w3c_columns
// makes the parse read and declare into columns (nullptr: the run's own
// table) until it is called again; only the thread that parses calls it.
struct w3c_columns_rec;
w3c_columns_rec* new_w3c_columns();
void free_w3c_columns(w3c_columns_rec* columns);
void use_w3c_columns(w3c_columns_rec* columns);
