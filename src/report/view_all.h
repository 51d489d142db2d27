// View-all pages: one HTML page per kind and month that lists every visible
// entry of the kind's node array (report/node_array.h) in its current order,
// group entries first, in a preformatted block. The monthly page writer
// writes a kind's page before the top table that links to it; the link is
// written only when the page was.
//
// Files: "<prefix>_YYYYMM.<ext>" with the kind's file prefix (site_, url_,
// ref_, agent_, search_, user_), in the current directory. Each call opens,
// writes and closes its own stream; report_page is not touched. Names are
// HTML-escaped (page.h).
#pragma once

#include "report/node_array.h"
#include "report/report_kinds.h"

// Writes the kind's page from arr with v, the array's visible entries
// (count_visible). Returns true when the page was written, false when there
// is nothing to list or it could not be opened (the open routine has written
// its message).
template <class Node>
bool write_view_all(const report_kind& k, const node_array<Node>& arr, const visible_entries& v);
