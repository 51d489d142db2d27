// Record time scale: the date and time a log record carries, read from its
// date field, and the one count of seconds every part of the program puts
// records on. A record's timestamp is the number of seconds from 1970-01-01
// 00:00 to the date and time written in the log, its zone offset ignored:
// the local time of the server, as the log shows it.
//
// Owns nothing: the date check works on the caller's text and memo, so that
// either thread of the main pass may run it. Needs nothing but the calendar.
#pragma once

#include <cstdint>

// Characters of the longest date field a record holds.
constexpr int date_field_limit = 28;

// Day count of a date: day_number(1970, 1, 1) == unix_epoch_day; the value
// mod 7 is the weekday with 0 = Sunday. month outside 1..12 is taken as the
// nearest month.
int64_t day_number(int year, int month, int day);

// The day count of 1970-01-01, where timestamps start.
constexpr int64_t unix_epoch_day = 719534;

// Days in month (1..12) of year, February by the Gregorian leap rule: 29 in
// years divisible by 4 but not by 100, and in years divisible by 400.
constexpr int month_length(int year, int month) {
    constexpr int8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    return days[month - 1];
}

// Timestamp of a date and time on the record time scale:
// 2013-10-10 13:55:36 -> 1381413336.
uint64_t record_timestamp(int year, int month, int day, int hour, int minute, int second);

// Date and time of one record as written in the log, and its timestamp.
struct record_time {
    int year, month, day, hour, minute, second;
    uint64_t timestamp;
};

enum date_code : int {
    date_ok = 0,
    date_bad = 1,  // the field names no date and time that can be counted
};

// The last date that passed the check: records come in time order, so that
// the records of one day check the calendar once. Each reader of dates keeps
// its own, starting zeroed.
struct date_memo {
    int year = 0, month = 0, day = 0;
    int64_t number = 0;  // day_number of that date
};

// Decodes a date field "[dd/Mon/yyyy:hh:mm:ss ...]" (zero-terminated, read
// only up to its terminator, at most date_field_limit characters) into when: the numbers at
// offsets 1 (day), 8 (year), 13 (hour), 16 (minute) and 19 (second), the
// month from the three letters at offsets 4 to 6 in either case. An hour of
// 24 or more counts as 0. Returns date_ok, or date_bad for a month that is no
// English abbreviation, a day outside its month, a minute of 60 or more, a
// second of 61 or more, a negative time, or a year outside 1990..9999 (the
// state and the history hold four-digit years). when is filled only for
// date_ok. memo is read and updated.
[[nodiscard]] date_code check_date(const char* date_text, record_time* when, date_memo* memo);
