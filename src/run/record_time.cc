// Record time scale and the date check. See run/record_time.h.
#include "run/record_time.h"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace {

// Days before the first of each month in a common year.
constexpr int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Number at offset off of text (len characters), read like a decimal number
// where it starts: leading blanks, an optional sign, then digits. Nothing
// there reads as 0. Numbers of ten digits or more read as a billion, which
// keeps every later sum inside 64 bits while still failing or passing the
// checks as the full number would.
int read_number(const char* text, std::size_t len, std::size_t off) {
    std::size_t i = off;
    // A digit is never white space, so the common case asks no locale.
    while (i < len && !(text[i] >= '0' && text[i] <= '9') && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < len && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int value = 0;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value < 100000000 ? value * 10 + (text[i] - '0') : 1000000000;
    }
    return negative ? -value : value;
}

constexpr bool digit_at(const char* t, int i) { return t[i] >= '0' && t[i] <= '9'; }
constexpr int two_digits(const char* t, int i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); }

// Nearly every record is dated "[dd/Mon/yyyy:hh:mm:ss": when every number
// sits at its fixed place with a non-digit after it, the fields are read in
// place, giving the same values the general reader above would.
bool fixed_layout(const char* t) {
    for (int i = 0; i < 8; ++i)
        if (t[i] == '\0') return false;
    return t[12] != '\0' && t[15] != '\0' && t[18] != '\0' && digit_at(t, 1) && digit_at(t, 2) && !digit_at(t, 3) && digit_at(t, 8) && digit_at(t, 9) &&
           digit_at(t, 10) && digit_at(t, 11) && !digit_at(t, 12) && digit_at(t, 13) && digit_at(t, 14) &&
           !digit_at(t, 15) && digit_at(t, 16) && digit_at(t, 17) && !digit_at(t, 18) && digit_at(t, 19) &&
           digit_at(t, 20) && !digit_at(t, 21);
}

constexpr uint32_t letters_key(char a, char b, char c) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16;
}

// The twelve abbreviations are ASCII letters, which every locale lowers as
// ASCII does, so lowering them here as ASCII matches exactly what the
// locale's case mapping would.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Month 1..12 from the three letters at offsets 4 to 6, 0 when they name none.
int month_of(const char* date_text) {
    static constexpr uint32_t keys[12] = {
        letters_key('j', 'a', 'n'), letters_key('f', 'e', 'b'), letters_key('m', 'a', 'r'),
        letters_key('a', 'p', 'r'), letters_key('m', 'a', 'y'), letters_key('j', 'u', 'n'),
        letters_key('j', 'u', 'l'), letters_key('a', 'u', 'g'), letters_key('s', 'e', 'p'),
        letters_key('o', 'c', 't'), letters_key('n', 'o', 'v'), letters_key('d', 'e', 'c')};
    const uint32_t key =
        letters_key(ascii_lower(date_text[4]), ascii_lower(date_text[5]), ascii_lower(date_text[6]));
    for (int m = 0; m < 12; ++m)
        if (keys[m] == key) return m + 1;
    return 0;
}

constexpr int64_t seconds_per_day = 86400;

}  // namespace

int64_t day_number(int year, int month, int day) {
    // A month outside 1..12 has no row in the table; callers validate months
    // first, this only keeps the index inside it.
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    const int64_t y = year;
    int64_t d = 365 * y + day + days_before_month[month - 1] + (y + 4) / 4 - y / 100 + y / 400 + 5;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (leap && month <= 2) d -= 1;
    return d;
}

uint64_t record_timestamp(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<uint64_t>((day_number(year, month, day) - unix_epoch_day) * seconds_per_day + hour * 3600 +
                                 minute * 60 + second);
}

date_code check_date(const char* date_text, record_time* when, date_memo* memo) {
    const bool fixed = fixed_layout(date_text);
    const std::size_t len = fixed ? 0 : strnlen(date_text, date_field_limit + 1);
    if (!fixed && len < 7) return date_bad;
    const int month = month_of(date_text);
    if (month == 0) return date_bad;

    int day, year, hour, minute, second;
    if (fixed) {
        day = two_digits(date_text, 1);
        year = two_digits(date_text, 8) * 100 + two_digits(date_text, 10);
        hour = two_digits(date_text, 13);
        minute = two_digits(date_text, 16);
        second = two_digits(date_text, 19);
    } else {
        day = read_number(date_text, len, 1);
        year = read_number(date_text, len, 8);
        hour = read_number(date_text, len, 13);
        minute = read_number(date_text, len, 16);
        second = read_number(date_text, len, 19);
    }
    if (hour >= 24) hour = 0;
    // Days outside 1..31 and negative times would index outside the daily and
    // hourly arrays; they are bad dates like any other unreadable field.
    if (day < 1 || day > 31 || hour < 0 || minute < 0 || second < 0) return date_bad;
    if (minute >= 60 || second >= 61 || year < 1990) return date_bad;

    // The rest of the date is checked only when it differs from the last one
    // that passed.
    if (year != memo->year || month != memo->month || day != memo->day) {
        // A day past the end of its month (31 April, 29 February outside a
        // leap year) would count into a row that the month does not have.
        // Years above 9999 are bad as well: a state that the next run refuses
        // would stop every later incremental run.
        if (year > 9999 || day > month_length(year, month)) return date_bad;
        memo->year = year;
        memo->month = month;
        memo->day = day;
        memo->number = day_number(year, month, day);
    }
    when->year = year;
    when->month = month;
    when->day = day;
    when->hour = hour;
    when->minute = minute;
    when->second = second;
    when->timestamp = static_cast<uint64_t>((memo->number - unix_epoch_day) * seconds_per_day + hour * 3600 +
                                            minute * 60 + second);
    return date_ok;
}
