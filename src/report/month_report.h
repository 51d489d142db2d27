// Monthly report page: at each finished month (and at the end of a run for
// the open month) draws the month's daily and hourly graphs and writes
// "usage_YYYYMM.<HTMLExtension>": section links, month summary, daily and
// hourly tables, the top tables (top_tables.h) with their view-all pages
// (view_all.h) and dumps (dump.h), and the countries section.
//
// Reads month_totals (its response counts too), the month's statistics
// tables and the settings; writes only files. Owns nothing that survives the
// call.
#pragma once

#include "report/node_array.h"
#include "report/report_kinds.h"

// Writes the month's page, graphs, view-all pages and dump files. Requires
// month_totals.year/month to name the month. Reports nothing: failures are
// reported on standard error by the routines that meet them.
void write_month_report();

// Sections of the page; each writes into report_page (page.h), which must be
// open.
void write_section_links();
void write_month_summary();
void write_daily_table();
void write_hourly_table();

// One top table of kind k from arr in its current order (hits, or
// kilobytes with by_kbytes for URLs and sites), after the kind's view-all
// page when that is wanted (top_tables.h); the table links to the page only
// when it was written.
template <class Node>
void write_top_section(const report_kind& k, const node_array<Node>& arr, bool by_kbytes);
