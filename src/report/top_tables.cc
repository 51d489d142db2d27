// Top tables of the monthly page, one writer for every kind driven by its
// row of report/report_kinds.h, and the entry and exit pages of URLs. See
// report/top_tables.h.
#include "report/top_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <type_traits>

#include "lang/lang.h"
#include "report/page.h"
#include "run/month.h"
#include "run/settings.h"

namespace {

using ull = unsigned long long;

// Cells, in the order they appear in a row.
constexpr const char num_cell[] = "<TD ALIGN=center><FONT SIZE=\"-1\"><B>%d</B></FONT></TD>\n";
constexpr const char count_cell[] = "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD>\n";
constexpr const char pct_cell[] = "<TD ALIGN=right><FONT SIZE=\"-2\">%3.02f%%</FONT></TD>\n";
constexpr const char kb_cell[] = "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%.0f</B></FONT></TD>\n";
constexpr const char name_open[] = "<TD ALIGN=left NOWRAP><FONT SIZE=\"-1\">";
constexpr const char name_close[] = "</FONT></TD></TR>\n";

uint64_t smaller(uint64_t a, int b) { return b < 0 ? 0 : std::min<uint64_t>(a, static_cast<uint64_t>(b)); }

// One heading cell of the column row: colour, label, spanning two columns
// (count and percentage) or one (the name).
struct column {
    const char* colour;
    const char* label;
};

void write_heading(FILE* out, const column* cols, std::size_t n) {
    fprintf(out, "<TR><TH BGCOLOR=\"%s\" ALIGN=center><FONT SIZE=\"-1\">#</FONT></TH>\n", heading_grey);
    for (std::size_t i = 0; i + 1 < n; ++i)
        fprintf(out, "<TH BGCOLOR=\"%s\" ALIGN=center COLSPAN=2><FONT SIZE=\"-1\">%s</FONT></TH>\n", cols[i].colour,
                cols[i].label);
    fprintf(out, "<TH BGCOLOR=\"%s\" ALIGN=center><FONT SIZE=\"-1\">%s</FONT></TH></TR>\n", cols[n - 1].colour,
            cols[n - 1].label);
}

void write_title(FILE* out, int colspan, uint64_t limit, uint64_t total, const char* noun, bool by_kbytes) {
    if (by_kbytes)
        fprintf(out, "<TR><TH BGCOLOR=\"%s\" ALIGN=CENTER COLSPAN=%d>%s %llu %s %llu %s %s %s</TH></TR>\n", heading_grey,
                colspan, top_first, static_cast<ull>(limit), top_of, static_cast<ull>(total), noun, lbl_by,
                lbl_kbytes);
    else
        fprintf(out, "<TR><TH BGCOLOR=\"%s\" ALIGN=CENTER COLSPAN=%d>%s %llu %s %llu %s</TH></TR>\n", heading_grey, colspan,
                top_first, static_cast<ull>(limit), top_of, static_cast<ull>(total), noun);
}

void write_row_start(FILE* out, int kind) {
    if (kind == node_group && settings.GroupShading)
        fprintf(out, "<TR BGCOLOR=\"%s\">\n", row_shade);
    else
        fputs("<TR>\n", out);
}

void write_group_name(FILE* out, const char* name) {
    html_text e(name);
    if (settings.GroupHighlight)
        fprintf(out, "<STRONG>%s</STRONG>%s", e.text, name_close);
    else
        fprintf(out, "%s%s", e.text, name_close);
}

void write_plain_name(FILE* out, const char* name) {
    html_text e(name);
    fprintf(out, "%s%s", e.text, name_close);
}

// Whether a name is a web or file-transfer address ("http://", "https://",
// "ftp://", the scheme in any case), which links as written. Any other
// scheme, "javascript://%0A..." and its kin, would run script in the
// reader's browser when clicked.
bool is_web_address(const char* name) {
    const char* sep = strstr(name, "://");
    if (sep == nullptr) return false;
    std::size_t n = static_cast<std::size_t>(sep - name);
    static constexpr const char* schemes[] = {"http", "https", "ftp"};
    for (const char* s : schemes)
        if (strlen(s) == n && strncasecmp(name, s, n) == 0) return true;
    return false;
}

// URL name cell. A URL links only when it is a web address (as written) or
// a path of this server, starting with "/" (after HostName, also when it
// names an address further on, so that "//other.example/..." can never become
// a link to another host). Anything else is logged text that only looks like
// a place: a proxy's "host:443" of a CONNECT, ".evil.example/q" or
// "@evil.example/p", which after "http://" + HostName would lead to a host of
// the writer's choosing; it is shown as plain text. With ftp_plain, an FTP
// log's paths are plain text as well. So is every path when HostName is
// empty: "http:///a/b" is read by browsers as the host "a".
void write_url_name(FILE* out, const char* name, bool ftp_plain) {
    html_text e(name);
    const char* host = settings.HostName != nullptr ? settings.HostName : "localhost";
    if (is_web_address(name)) {
        fprintf(out, "<A HREF=\"%s\">%s</A>%s", e.text, e.text, name_close);
    } else if (name[0] != '/' || (ftp_plain && settings.LogType == log_ftp) || host[0] == '\0') {
        fprintf(out, "%s%s", e.text, name_close);
    } else {
        fprintf(out, settings.UseHTTPS ? "<A HREF=\"https://%s%s\">%s</A>%s" : "<A HREF=\"http://%s%s\">%s</A>%s",
                host, e.text, e.text, name_close);
    }
}

// A referrer links (with LinkReferrer) only when it is a web address.
void write_referrer_name(FILE* out, const char* name) {
    html_text e(name);
    if (settings.LinkReferrer && is_web_address(name))
        fprintf(out, "<A HREF=\"%s\" rel=\"nofollow\">%s</A>", e.text, e.text);
    else
        fputs(e.text, out);
    fputs(name_close, out);
}

void write_link_row(FILE* out, int colspan, const char* file_prefix, const char* text) {
    fprintf(out, "<TR BGCOLOR=\"%s\">", row_shade);
    fprintf(out, "<TD COLSPAN=%d ALIGN=\"center\">\n", colspan);
    fputs("<FONT SIZE=\"-1\">", out);
    fprintf(out, "<A HREF=\"./%s_%04d%02d.%s\">", file_prefix, month_totals.year, month_totals.month,
            settings.HTMLExtension);
    fprintf(out, "%s</A></TD></TR>\n", text);
}

void write_table_start(FILE* out) {
    fputs(table_open, out);
    fputs(table_spacer, out);
}

void write_table_end(FILE* out) { fputs("</TABLE>\n<P>\n", out); }

// The ten-column row of sites and user names.
template <class Node>
void write_wide_numbers(FILE* out, int row, const Node* n) {
    const month_totals_rec& m = month_totals;
    fprintf(out, num_cell, row);
    fprintf(out, count_cell, static_cast<ull>(n->hits));
    fprintf(out, pct_cell, share_pct(n->hits, m.total_hits));
    fprintf(out, count_cell, static_cast<ull>(n->files));
    fprintf(out, pct_cell, share_pct(n->files, m.total_files));
    fprintf(out, kb_cell, n->bytes / 1024.0);
    fprintf(out, pct_cell, kbyte_pct(n->bytes, m.total_bytes));
    fprintf(out, count_cell, static_cast<ull>(n->visits));
    fprintf(out, pct_cell, share_pct(n->visits, m.total_visits));
    fputs(name_open, out);
}

// The four-column numbers of referrers, agents and search strings.
void write_narrow_numbers(FILE* out, int row, uint64_t hits, uint64_t total) {
    fprintf(out, num_cell, row);
    fprintf(out, count_cell, static_cast<ull>(hits));
    fprintf(out, pct_cell, share_pct(hits, total));
    fputs(name_open, out);
}

// The six-column numbers of URLs.
void write_url_numbers(FILE* out, int row, const unode* n) {
    const month_totals_rec& m = month_totals;
    fprintf(out, num_cell, row);
    fprintf(out, count_cell, static_cast<ull>(n->hits));
    fprintf(out, pct_cell, share_pct(n->hits, m.total_hits));
    fprintf(out, kb_cell, n->bytes / 1024.0);
    fprintf(out, pct_cell, kbyte_pct(n->bytes, m.total_bytes));
    fputs(name_open, out);
}

// The heading row of a kind's columns.
void write_kind_heading(FILE* out, const report_kind& k) {
    const settings_rec& s = settings;
    const char* name = *k.name_label;
    switch (k.shape) {
        case shape_url: {
            const column cols[] = {{s.ColorHit, lbl_hits}, {s.ColorKbyte, lbl_kbytes}, {s.ColorMisc, name}};
            write_heading(out, cols, 3);
            break;
        }
        case shape_wide: {
            const column cols[] = {{s.ColorHit, lbl_hits},
                                   {s.ColorFile, lbl_files},
                                   {s.ColorKbyte, lbl_kbytes},
                                   {s.ColorVisit, lbl_visits},
                                   {s.ColorMisc, name}};
            write_heading(out, cols, 5);
            break;
        }
        case shape_narrow: {
            const column cols[] = {{s.ColorHit, lbl_hits}, {s.ColorMisc, name}};
            write_heading(out, cols, 2);
            break;
        }
    }
}

constexpr int table_columns(kind_shape shape) { return shape == shape_wide ? 10 : shape == shape_url ? 6 : 4; }

}  // namespace

bool view_all_wanted(const report_kind& k, uint64_t shown, bool by_kbytes) {
    const settings_rec& s = settings;
    if (!(s.*k.all)) return false;
    return by_kbytes ? s.*k.top == 0 : shown > static_cast<uint64_t>(s.*k.top);
}

template <class Node>
void write_top_table(const report_kind& k, const node_array<Node>& arr, bool by_kbytes, bool view_all_written) {
    FILE* out = report_page;
    const settings_rec& s = settings;
    const month_totals_rec& m = month_totals;
    if (k.needs_total && m.*k.total == 0) return;
    const visible_entries v = count_visible(arr);
    if (v.shown() == 0) return;
    const uint64_t limit = smaller(v.shown(), by_kbytes ? s.*k.top_kbytes : s.*k.top);
    // The page carries the anchor once: on the hits table, or on the
    // kilobytes table when there is no hits table.
    if (!by_kbytes || s.*k.top == 0) fprintf(out, "<A NAME=\"%s\"></A>\n", k.anchor);
    const int columns = table_columns(k.shape);
    fputs(table_open, out);
    fputs(table_spacer, out);
    write_title(out, columns, limit, k.total != nullptr ? m.*k.total : arr.count, *k.noun, by_kbytes);
    fputs(table_spacer, out);
    write_kind_heading(out, k);
    fputs(table_spacer, out);
    // Search strings have no kind: their shares are of their own sum.
    uint64_t search_hits = 0;
    if (!k.has_kinds)
        for (uint64_t i = 0; i < arr.count; ++i) search_hits += arr.items[i]->hits;
    uint64_t written = 0;
    for (uint64_t i = 0; i < arr.count && written < limit; ++i) {
        const Node* n = arr.items[i];
        const int kind = kind_of(n);
        if (kind == node_hidden) continue;
        ++written;
        write_row_start(out, kind);
        const int row = static_cast<int>(written);
        switch (k.shape) {
            case shape_url:
                if constexpr (std::is_same_v<Node, unode>) write_url_numbers(out, row, n);
                break;
            case shape_wide:
                if constexpr (requires { n->visits; }) write_wide_numbers(out, row, n);
                break;
            case shape_narrow:
                write_narrow_numbers(out, row, n->hits, k.has_kinds ? m.total_hits : search_hits);
                break;
        }
        if (kind == node_group)
            write_group_name(out, n->name);
        else if (k.names == names_url)
            write_url_name(out, n->name, true);
        else if (k.names == names_referrer)
            write_referrer_name(out, n->name);
        else
            write_plain_name(out, n->name);
    }
    fputs(table_spacer, out);
    if (view_all_written) write_link_row(out, columns, k.file_prefix, *k.all_text);
    fputs("</TABLE>\n<P>\n", out);
}

#define CORVALIST_TOP_TABLE(Node) \
    template void write_top_table<Node>(const report_kind&, const node_array<Node>&, bool, bool);
CORVALIST_TOP_TABLE(unode)
CORVALIST_TOP_TABLE(hnode)
CORVALIST_TOP_TABLE(rnode)
CORVALIST_TOP_TABLE(snode)
CORVALIST_TOP_TABLE(inode)
CORVALIST_TOP_TABLE(anode)
#undef CORVALIST_TOP_TABLE

void write_top_entry_exit(const node_array<unode>& u_array, bool exit) {
    FILE* out = report_page;
    const month_totals_rec& m = month_totals;
    uint64_t count = 0, sum = 0;
    for (uint64_t k = 0; k < u_array.count; ++k) {
        const unode* n = u_array.items[k];
        if (n->kind != node_normal) continue;
        uint64_t c = exit ? n->exits : n->entries;
        if (c != 0) ++count;
        sum += c;
    }
    uint64_t limit = smaller(count, exit ? settings.TopExit : settings.TopEntry);
    if (limit == 0) return;
    fputs(exit ? "<A NAME=\"TOPEXIT\"></A>\n" : "<A NAME=\"TOPENTRY\"></A>\n", out);
    write_table_start(out);
    write_title(out, 6, limit, count, exit ? top_exit : top_entry, false);
    fputs(table_spacer, out);
    const column cols[] = {{settings.ColorHit, lbl_hits}, {settings.ColorVisit, lbl_visits}, {settings.ColorMisc, lbl_url}};
    write_heading(out, cols, 3);
    fputs(table_spacer, out);
    uint64_t written = 0;
    for (uint64_t k = 0; k < u_array.count && written < limit; ++k) {
        const unode* n = u_array.items[k];
        uint64_t c = exit ? n->exits : n->entries;
        if (n->kind != node_normal || c == 0) continue;
        ++written;
        fputs("<TR>\n", out);
        fprintf(out, num_cell, static_cast<int>(written));
        fprintf(out, count_cell, static_cast<ull>(n->hits));
        fprintf(out, pct_cell, share_pct(n->hits, m.total_hits));
        fprintf(out, count_cell, static_cast<ull>(c));
        fprintf(out, pct_cell, share_pct(c, sum));
        fputs(name_open, out);
        write_url_name(out, n->name, false);
    }
    fputs(table_spacer, out);
    write_table_end(out);
}
