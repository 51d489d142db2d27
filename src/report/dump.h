// Tab-separated dump files: the month's complete lists of sites, URLs,
// referrers, agents, user names and search strings for other tools. Written
// from the kind's node array (report/node_array.h) right after its
// hits-order sort.
//
// Files "<dir>/<prefix>_YYYYMM.<DumpExtension>" with the kind's file prefix
// (site_, url_, ref_, agent_, user_, search_), dir = DumpPath or "." (never
// created). Format, one line per entry, no field widths, names byte for
// byte (never escaped):
//   sites, users: hits TAB files TAB kilobytes(%.0f) TAB visits TAB name
//   URLs:         hits TAB kilobytes TAB name
//   referrers, agents, search strings: hits TAB name
// With DumpHeader on the first line names the columns (KOI8-U labels).
// Hidden entries are included, group entries never.
#pragma once

#include "report/node_array.h"
#include "report/report_kinds.h"

// Writes the kind's file from arr; a symbolic link or an open failure skips
// the dump (message by open_report_file). An empty array writes no file.
template <class Node>
void write_dump(const report_kind& k, const node_array<Node>& arr);
