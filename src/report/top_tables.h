// Top tables of the monthly page: the first entries of a kind's node array
// (report/node_array.h) in the order it is sorted in, one writer for every
// kind driven by the kind's row (report/report_kinds.h), and the entry and
// exit pages of the URLs. Each writes one table into report_page (page.h),
// with a link row to the kind's view-all page when the caller has written
// that page.
#pragma once

#include <cstdint>

#include "report/node_array.h"
#include "report/report_kinds.h"

// Whether the kind's table in this order links to a view-all page: All is
// on, and the hits table shows fewer rows than the kind has visible entries
// (shown), or the kilobytes table stands alone (Top is 0).
bool view_all_wanted(const report_kind& k, uint64_t shown, bool by_kbytes);

// Writes the kind's top table from arr (sorted in hits order, or in
// kilobytes order with by_kbytes for URLs and sites): nothing when the kind
// needs a total that is 0 or has no visible entry; the anchor on the hits
// table (or on a kilobytes table without one); title, headings and one row
// per visible entry up to the kind's row count; the link row when
// view_all_written.
template <class Node>
void write_top_table(const report_kind& k, const node_array<Node>& arr, bool by_kbytes, bool view_all_written);

// The entry (exit) pages table from u_array sorted in entry (exit) order:
// the normal URLs with entries (exits), up to TopEntry (TopExit) rows.
void write_top_entry_exit(const node_array<unode>& u_array, bool exit);
