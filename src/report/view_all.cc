// View-all pages. See report/view_all.h.
#include "report/view_all.h"

#include <cstdio>

#include "lang/lang.h"
#include "report/page.h"
#include "run/month.h"
#include "run/settings.h"

// Page layout, every kind:
//   page head (period "<month> <year> - <kind label>")
//   <FONT SIZE="-1"></CENTER><PRE>
//   column header line, rule line, empty line
//   group lines, then one empty line (only when there are groups)
//   normal lines
//   </PRE></FONT>, page tail
// Rows: 8-character numbers, a blank, a 6-character percentage with "%" and
// two blanks; names last, HTML-escaped.

namespace {

using ull = unsigned long long;

// Opens the kind's page and writes everything up to the first entry line.
FILE* open_view_page(const char* prefix, const char* label) {
    char name[report_name_size];
    snprintf(name, sizeof name, "%s_%04d%02d.%s", prefix, month_totals.year, month_totals.month,
             settings.HTMLExtension);
    FILE* out = open_report_file(name);
    if (out == nullptr) return nullptr;
    char period[256];
    snprintf(period, sizeof period, "%s %d - %s", month_name(), month_totals.year, label);
    emit_page_head(out, period);
    fputs("<FONT SIZE=\"-1\"></CENTER><PRE>\n", out);
    return out;
}

void close_view_page(FILE* out) {
    fputs("</PRE></FONT>\n", out);
    emit_page_tail(out);
    close_report_file(out);
}

// One entry line in the kind's columns; narrow shares are of hits_total.
template <class Node>
void write_line(FILE* out, const report_kind& k, const Node* n, uint64_t hits_total) {
    const month_totals_rec& m = month_totals;
    html_text e(n->name);
    switch (k.shape) {
        case shape_url:
            if constexpr (requires { n->entries; })
                fprintf(out, "%-8llu %6.02f%%  %8.0f %6.02f%%  %s\n", static_cast<ull>(n->hits),
                    share_pct(n->hits, m.total_hits), n->bytes / 1024.0, kbyte_pct(n->bytes, m.total_bytes), e.text);
            break;
        case shape_wide:
            if constexpr (requires { n->visits; })
                fprintf(out, "%-8llu %6.02f%%  %8llu %6.02f%%  %8.0f %6.02f%%  %8llu %6.02f%%  %s\n",
                        static_cast<ull>(n->hits), share_pct(n->hits, m.total_hits), static_cast<ull>(n->files),
                        share_pct(n->files, m.total_files), n->bytes / 1024.0, kbyte_pct(n->bytes, m.total_bytes),
                        static_cast<ull>(n->visits), share_pct(n->visits, m.total_visits), e.text);
            break;
        case shape_narrow:
            fprintf(out, "%-8llu %6.02f%%  %s\n", static_cast<ull>(n->hits), share_pct(n->hits, hits_total), e.text);
            break;
    }
}

}  // namespace

template <class Node>
bool write_view_all(const report_kind& k, const node_array<Node>& arr, const visible_entries& v) {
    if (v.shown() == 0) return false;
    FILE* out = open_view_page(k.file_prefix, *k.page_label);
    if (out == nullptr) return false;
    switch (k.shape) {
        case shape_url:
            fprintf(out, " %12s      %12s      %s\n", lbl_hits, lbl_kbytes, *k.name_label);
            break;
        case shape_wide:
            fprintf(out, " %12s      %12s      %12s      %12s      %s\n", lbl_hits, lbl_files, lbl_kbytes, lbl_visits,
                    *k.name_label);
            break;
        case shape_narrow:
            fprintf(out, " %12s      %s\n", lbl_hits, *k.name_label);
            break;
    }
    fputs(k.view_rule, out);
    // Search strings have no kind: their shares are of their own sum.
    uint64_t hits_total = month_totals.total_hits;
    if (!k.has_kinds) {
        hits_total = 0;
        for (uint64_t i = 0; i < arr.count; ++i) hits_total += arr.items[i]->hits;
    }
    // Two walks: the group nodes first (then an empty line), the normal nodes
    // after, each stopping when its count is written.
    if (v.group != 0) {
        uint64_t written = 0;
        for (uint64_t i = 0; i < arr.count && written < v.group; ++i)
            if (kind_of(arr.items[i]) == node_group) {
                write_line(out, k, arr.items[i], hits_total);
                ++written;
            }
        fputs("\n", out);
    }
    if (v.normal != 0 && (k.hide_normal == nullptr || !(settings.*k.hide_normal))) {
        uint64_t written = 0;
        for (uint64_t i = 0; i < arr.count && written < v.normal; ++i)
            if (kind_of(arr.items[i]) == node_normal) {
                write_line(out, k, arr.items[i], hits_total);
                ++written;
            }
    }
    close_view_page(out);
    return true;
}

#define CORVALIST_VIEW_ALL(Node) \
    template bool write_view_all<Node>(const report_kind&, const node_array<Node>&, const visible_entries&);
CORVALIST_VIEW_ALL(unode)
CORVALIST_VIEW_ALL(hnode)
CORVALIST_VIEW_ALL(rnode)
CORVALIST_VIEW_ALL(snode)
CORVALIST_VIEW_ALL(inode)
CORVALIST_VIEW_ALL(anode)
#undef CORVALIST_VIEW_ALL
