// Month cycle: closes the hour, the day and the month as records move on in
// time, finishes a closed month (its history entry and its report) and
// empties it for the next.
//
// Owns nothing of its own; drives month_totals (run/month.h) and the tables
// (stats/tables.h), and calls the history and the monthly report when a
// month closes. Runs on the one thread that counts.
#pragma once

#include "run/record_time.h"

// Closes the hour, the day and the month as the record at when requires, and
// moves the position of month_totals to it. A month close finishes the old
// month (its visit total, the visits that are over at the previous record's
// time, then month_close_action) and resets it.
void advance_month_cycle(const record_time& when);

// Work done for a finished month after its hour, day and visits are closed
// and before it is emptied: adds it to the history table and writes its
// report. A pointer so that tests can look at the finished month instead.
extern void (*month_close_action)();
void finish_closed_month();

// Clears the month (clear_month_counters) and frees all statistics tables.
// The position fields, cur_hour_hits and the history stay.
void reset_month();

// The end of a run's open month: the current day's sites and visits go into
// the daily arrays, the month's visit total is taken, and the current hour's
// hits count toward the hourly maximum. The visits themselves stay open.
void close_open_month();
