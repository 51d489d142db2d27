/*
 * Writes one month's page from month_totals and the month's node tables. The daily and hourly
 * graphs are drawn first. The page is then opened into report_page and gets its section links, the
 * summary table, the daily and hourly sections, the six kinds' sections and the countries section,
 * in that order. For each kind, its node array is filled from its table, sorted once by hits (for
 * the top table and the dump), then by kilobytes, and, for URLs only, by entry and by exit. Each
 * step writes its section before the array is freed. Every writer here reads the shared
 * report_page, month_totals and settings.
 */
#include "report/month_report.h"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "graph/graph.h"
#include "lang/lang.h"
#include "report/countries.h"
#include "report/dump.h"
#include "report/page.h"
#include "report/node_array.h"
#include "report/report_kinds.h"
#include "report/top_tables.h"
#include "report/view_all.h"
#include "run/console.h"
#include "run/month.h"
#include "run/record_time.h"
#include "run/settings.h"

namespace {

using ull = unsigned long long;

// Days from the first to the last day with data; never below 1.
uint64_t day_span() {
    // E.g. data from day 5 to day 20 gives 16. A month with no days, or a last day before the
    // first, gives 1, so every average can divide by it.
    int span = month_totals.last_day - month_totals.first_day + 1;
    return span < 1 ? 1 : static_cast<uint64_t>(span);
}

// Share in double precision; 0 for a zero value (and a zero total).
double pct(uint64_t value, uint64_t total) {
    // A zero total returns 0 instead of dividing by zero. A zero value returns 0 early, whatever
    // the total.
    if (value == 0 || total == 0) return 0.0;
    return static_cast<double>(value) / static_cast<double>(total) * 100.0;
}
// Same rule for the byte sums, which are kept in double.
double pct(double value, double total) {
    if (value == 0.0 || total == 0.0) return 0.0;
    return value / total * 100.0;
}

// --- Node array pipeline ---------------------------------------------------

// Fills the kind's array, or prints its no-memory message. false: skip the kind.
template <class Node>
bool start_kind(const report_kind& k, node_array<Node>* arr, const node_table<Node>* table) {
    // An empty table skips the kind before any array is filled.
    if (table->count == 0) return false;
    // A fill failure prints the kind's no-memory text with its array name and skips only that
    // kind. The kinds after it are still written.
    if (fill_node_array(arr, table) != array_ok) {
        if (settings.Verbosity != verbosity_silent) fprintf(stderr, "%s [%s]\n", *k.nomem_text, k.array_name);
        return false;
    }
    return arr->count != 0;
}

// Rows a top table reads, or all_rows when another reader needs the whole
// order. A kind's later sorts only need the whole order when its earlier
// ones did (its view-all page decides both), so no whole sort ever starts
// from a partly ordered array.
uint64_t rows_for(int top, bool whole) {
    // Writers that read the whole order (dump, view-all page) need every row sorted. A top table
    // needs only its first top rows, and a negative count asks for none.
    if (whole) return all_rows;
    return top < 0 ? 0 : static_cast<uint64_t>(top);
}

// Every section of one kind: the hits table and the dump from the hits
// order, the kilobytes table, and for URLs the entry and exit pages.
template <class Node>
void write_kind_sections(const report_kind& k, node_array<Node>* arr, const node_table<Node>* table) {
    if (!start_kind(k, arr, table)) return;
    const settings_rec& s = settings;
    // k.top points at this kind's member of settings, so one function serves every kind's count.
    const int top = s.*k.top;
    const bool dump = s.*k.dump, all = s.*k.all;
    // One hits sort serves both the top table and the dump. Its depth is the whole array when the
    // dump or the view-all page needs every row.
    if (dump || top != 0) {
        sort_nodes(arr, order_hits, rows_for(top, dump || all));
        if (top != 0) write_top_section(k, *arr, false);
        // Written before the kilobytes sort below reorders the same array.
        if (dump) write_dump(k, *arr);
    }
    // Only kinds with a kilobytes count (top_kbytes set) get the second table, sorted over the
    // same array the hits sections used.
    if (k.top_kbytes != nullptr && s.*k.top_kbytes != 0) {
        sort_nodes(arr, order_kbytes, rows_for(s.*k.top_kbytes, all));
        write_top_section(k, *arr, true);
    }
    // Entry and exit pages exist only for URLs, and this code is compiled only for unode.
    if constexpr (std::is_same_v<Node, unode>) {
        if (s.TopEntry != 0) {
            // Entry and exit tables never take the whole order, so only their top rows are sorted.
            sort_urls(arr, order_entry, rows_for(s.TopEntry, false));
            write_top_entry_exit(*arr, false);
        }
        if (s.TopExit != 0) {
            sort_urls(arr, order_exit, rows_for(s.TopExit, false));
            write_top_entry_exit(*arr, true);
        }
    }
    free_node_array(arr);
}

// The call order fixes the order of the sections on the page: URLs, sites, referrers, search
// strings, users, agents.
void write_kind_sections() {
    write_kind_sections(report_kinds[kind_urls], &u_array, &url_table);
    write_kind_sections(report_kinds[kind_sites], &h_array, &site_table);
    write_kind_sections(report_kinds[kind_referrers], &r_array, &referrer_table);
    write_kind_sections(report_kinds[kind_search], &s_array, &search_table);
    write_kind_sections(report_kinds[kind_users], &i_array, &user_table);
    write_kind_sections(report_kinds[kind_agents], &a_array, &agent_table);
}

}  // namespace

template <class Node>
void write_top_section(const report_kind& k, const node_array<Node>& arr, bool by_kbytes) {
    // A kind marked needs_total writes nothing when its month total is zero.
    if (k.needs_total && month_totals.*k.total == 0) return;
    // With no entry left to show, no section is written.
    const visible_entries v = count_visible(arr);
    if (v.shown() == 0) return;
    // The view-all page comes first, so that the table knows whether the
    // page it would link to is there.
    const bool linked = view_all_wanted(k, v.shown(), by_kbytes) && write_view_all(k, arr, v);
    write_top_table(k, arr, by_kbytes, linked);
}

// Defined in this file and used from other files, so each node type is instantiated explicitly.
#define CORVALIST_TOP_SECTION(Node) \
    template void write_top_section<Node>(const report_kind&, const node_array<Node>&, bool);
CORVALIST_TOP_SECTION(unode)
CORVALIST_TOP_SECTION(hnode)
CORVALIST_TOP_SECTION(rnode)
CORVALIST_TOP_SECTION(snode)
CORVALIST_TOP_SECTION(inode)
CORVALIST_TOP_SECTION(anode)
#undef CORVALIST_TOP_SECTION

// One section link: its anchor, label, and whether it is written.
struct section_link {
    // printf format with the section's anchor and one %s for the label.
    const char* format;
    // Address of the label, read each time the links are written.
    const char* const* label;
    // Decides from settings, and for some links from month_totals, whether the link appears.
    bool (*wanted)();
};

void write_section_links() {
    // Captureless lambdas convert to plain function pointers, so the table can be static and built
    // once; each predicate still reads the current settings on every call.
    static const section_link links[] = {
        {"<A HREF=\"#DAYSTATS\">[%s]</A>\n", &nav_daily,
         [] { return settings.DailyGraph || settings.DailyStats; }},
        {"<A HREF=\"#HOURSTATS\">[%s]</A>\n", &nav_hourly,
         [] { return settings.HourlyGraph || settings.HourlyStats; }},
        {"<A HREF=\"#TOPURLS\">[%s]</A>\n", &nav_urls,
         [] { return settings.TopKURLs != 0 || settings.TopURLs != 0; }},
        {"<A HREF=\"#TOPENTRY\">[%s]</A>\n", &nav_entry, [] { return settings.TopEntry != 0; }},
        {"<A HREF=\"#TOPEXIT\">[%s]</A>\n", &nav_exit, [] { return settings.TopExit != 0; }},
        {"<A HREF=\"#TOPSITES\">[%s]</A>\n", &nav_sites,
         [] { return settings.TopKSites != 0 || settings.TopSites != 0; }},
        {"<A HREF=\"#TOPREFS\">[%s]</A>\n", &nav_referrers,
         [] { return settings.TopReferrers != 0 && month_totals.total_referrers != 0; }},
        {"<A HREF=\"#TOPSEARCH\">[%s]</A>\n", &nav_search, [] { return settings.TopSearch != 0; }},
        {"<A HREF=\"#TOPUSERS\">[%s]</A>\n", &nav_users,
         [] { return settings.TopUsers != 0 && month_totals.total_users != 0; }},
        {"<A HREF=\"#TOPAGENTS\">[%s]</A>\n", &nav_agents,
         [] { return settings.TopAgents != 0 && month_totals.total_agents != 0; }},
        {"<A HREF=\"#TOPCTRYS\">[%s]</A>\n", &nav_countries, [] { return settings.TopCountries != 0; }},
    };
    FILE* out = report_page;
    fputs("<SMALL>\n", out);
    for (const section_link& link : links)
        if (link.wanted()) fprintf(out, link.format, *link.label);
    fputs("</SMALL>\n<P>\n", out);
}

void write_month_summary() {
    FILE* out = report_page;
    const month_totals_rec& m = month_totals;
    uint64_t max_hits = 0, max_files = 0, max_pages = 0, max_visits = 0, max_sites = 0;
    double max_bytes = 0.0;
    // All 31 day slots are scanned, whatever the month's length.
    for (int d = 0; d < 31; ++d) {
        if (m.daily_hits[d] > max_hits) max_hits = m.daily_hits[d];
        if (m.daily_files[d] > max_files) max_files = m.daily_files[d];
        if (m.daily_pages[d] > max_pages) max_pages = m.daily_pages[d];
        if (m.daily_visits[d] > max_visits) max_visits = m.daily_visits[d];
        if (m.daily_sites[d] > max_sites) max_sites = m.daily_sites[d];
        if (m.daily_bytes[d] > max_bytes) max_bytes = m.daily_bytes[d];
    }
    const uint64_t span = day_span();

    fputs(table_open, out);
    fputs(table_spacer, out);
    fprintf(out, "<TR><TH COLSPAN=3 ALIGN=center BGCOLOR=\"%s\">%s %s %d</TH></TR>\n", heading_grey, tot_title,
            month_name(), m.year);
    fputs(table_spacer, out);

    constexpr const char total_row[] =
        "<TR><TD WIDTH=380><FONT SIZE=\"-1\">%s</FONT></TD>\n"
        "<TD ALIGN=right COLSPAN=2><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD></TR>\n";
    constexpr const char total_row2[] =
        "<TR><TD WIDTH=380><FONT SIZE=\"-1\">%s %s</FONT></TD>\n"
        "<TD ALIGN=right COLSPAN=2><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD></TR>\n";
    fprintf(out, total_row, tot_hits, static_cast<ull>(m.total_hits));
    fprintf(out, total_row, tot_files, static_cast<ull>(m.total_files));
    fprintf(out, total_row2, lbl_total, lbl_pages, static_cast<ull>(m.total_pages));
    fprintf(out, total_row2, lbl_total, lbl_visits, static_cast<ull>(m.total_visits));
    fprintf(out,
            "<TR><TD WIDTH=380><FONT SIZE=\"-1\">%s</FONT></TD>\n"
            "<TD ALIGN=right COLSPAN=2><FONT SIZE=\"-1\"><B>%.0f</B></FONT></TD></TR>\n",
            tot_kbytes, m.total_bytes / 1024.0);
    fputs(table_spacer, out);

    fprintf(out, total_row, tot_unique_sites, static_cast<ull>(m.total_sites));
    fprintf(out, total_row, tot_unique_urls, static_cast<ull>(m.total_urls));
    if (m.total_referrers != 0) fprintf(out, total_row, tot_unique_referrers, static_cast<ull>(m.total_referrers));
    if (m.total_users != 0) fprintf(out, total_row, tot_unique_users, static_cast<ull>(m.total_users));
    if (m.total_agents != 0) fprintf(out, total_row, tot_unique_agents, static_cast<ull>(m.total_agents));
    fputs(table_spacer, out);

    fprintf(out,
            "<TR><TH WIDTH=380 BGCOLOR=\"%s\"><FONT SIZE=-1 COLOR=\"%s\">.</FONT></TH>\n"
            "<TH WIDTH=65 BGCOLOR=\"%s\" ALIGN=right><FONT SIZE=-1>%s </FONT></TH>\n"
            "<TH WIDTH=65 BGCOLOR=\"%s\" ALIGN=right><FONT SIZE=-1>%s </FONT></TH></TR>\n",
            heading_grey, heading_grey, heading_grey, lbl_avg, heading_grey, lbl_max);
    fputs(table_spacer, out);

    constexpr const char avg_row[] =
        "<TR><TD><FONT SIZE=\"-1\">%s</FONT></TD>\n"
        "<TD ALIGN=right WIDTH=65><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD>\n"
        "<TD WIDTH=65 ALIGN=right><FONT SIZE=-1><B>%llu</B></FONT></TD></TR>\n";
    struct avg_line {
        const char* const* label;
        uint64_t total, divisor, max;
    };
    // The hourly average divides by span × 24, e.g. 4800 hits over 10 days give 20 an hour and 480
    // a day; integer division truncates.
    const avg_line lines[] = {
        {&tot_hits_per_hour, m.total_hits, span * 24, m.max_hourly_hits},
        {&tot_hits_per_day, m.total_hits, span, max_hits},
        {&tot_files_per_day, m.total_files, span, max_files},
        {&tot_pages_per_day, m.total_pages, span, max_pages},
        {&tot_sites_per_day, m.total_sites, span, max_sites},
        {&tot_visits_per_day, m.total_visits, span, max_visits},
    };
    for (const avg_line& l : lines)
        fprintf(out, avg_row, *l.label, static_cast<ull>(l.total / l.divisor), static_cast<ull>(l.max));
    // Kilobytes per day are computed in double, so this row keeps fractions until %.0f rounds
    // them.
    fprintf(out,
            "<TR><TD><FONT SIZE=\"-1\">%s</FONT></TD>\n"
            "<TD ALIGN=right WIDTH=65><FONT SIZE=\"-1\"><B>%.0f</B></FONT></TD>\n"
            "<TD WIDTH=65 ALIGN=right><FONT SIZE=-1><B>%.0f</B></FONT></TD></TR>\n",
            tot_kbytes_per_day, m.total_bytes / 1024.0 / static_cast<double>(span), max_bytes / 1024.0);

    fputs(table_spacer, out);
    fprintf(out, "<TR><TH COLSPAN=3 ALIGN=center BGCOLOR=\"%s\">\n<FONT SIZE=\"-1\">%s</FONT></TH></TR>\n", heading_grey,
            tot_by_response);
    fputs(table_spacer, out);
    // Response rows with no hits are left out; each share is of the month's total hits.
    for (std::size_t r = 0; r < response_rows; ++r) {
        const uint64_t count = m.response_counts[r];
        if (count == 0) continue;
        fprintf(out,
                "<TR><TD><FONT SIZE=\"-1\">%s</FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-2\">%3.02f%%</FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD></TR>\n",
                response_table[r].desc, pct(count, m.total_hits), static_cast<ull>(count));
    }
    fputs(table_spacer, out);
    fputs("</TABLE>\n", out);
    fputs("<P>\n", out);
}

void write_daily_table() {
    FILE* out = report_page;
    const month_totals_rec& m = month_totals;
    fputs(table_open, out);
    fputs(table_spacer, out);
    fprintf(out, "<TR><TH BGCOLOR=\"%s\" COLSPAN=13 ALIGN=center>%s %s %d</TH></TR>\n", heading_grey, ttl_daily_stats,
            month_name(), m.year);
    fputs(table_spacer, out);
    fprintf(out, "<TR><TH ALIGN=center BGCOLOR=\"%s\"><FONT SIZE=\"-1\">%s</FONT></TH>\n", heading_grey, lbl_day);
    struct heading {
        const char* colour;
        const char* const* label;
    };
    const heading heads[] = {{settings.ColorHit, &lbl_hits},     {settings.ColorFile, &lbl_files},
                             {settings.ColorPage, &lbl_pages},   {settings.ColorVisit, &lbl_visits},
                             {settings.ColorSite, &lbl_sites},   {settings.ColorKbyte, &lbl_kbytes}};
    for (std::size_t i = 0; i < 6; ++i)
        fprintf(out,
                i + 1 < 6 ? "<TH ALIGN=center BGCOLOR=\"%s\" COLSPAN=2><FONT SIZE=\"-1\">%s</FONT></TH>\n"
                          : "<TH ALIGN=center BGCOLOR=\"%s\" COLSPAN=2><FONT SIZE=\"-1\">%s</FONT></TH></TR>\n",
                heads[i].colour, *heads[i].label);
    fputs(table_spacer, out);

    // last is clamped to 1..31 so it always indexes inside the daily arrays.
    int last = m.last_day < 1 ? 1 : (m.last_day > 31 ? 31 : m.last_day);
    int first = 1;
    while (first <= last && m.daily_hits[first - 1] == 0) ++first;
    if (first > last) first = 1;

    constexpr const char cell[] =
        "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD>\n"
        "<TD ALIGN=right><FONT SIZE=\"-2\">%3.02f%%</FONT></TD>\n";
    for (int d = first; d <= last; ++d) {
        int i = d - 1;
        int64_t weekday = day_number(m.year, m.month, d) % 7;
        if (weekday == 6 || weekday == 0)
            fprintf(out, "<TR BGCOLOR=\"%s\"><TD ALIGN=center>", row_shade);
        else
            fputs("<TR><TD ALIGN=center>", out);
        fprintf(out, "<FONT SIZE=\"-1\"><B>%d</B></FONT></TD>\n", d);
        // Each cell's share is of the matching month total; a zero total prints 0.00%.
        fprintf(out, cell, static_cast<ull>(m.daily_hits[i]), pct(m.daily_hits[i], m.total_hits));
        fprintf(out, cell, static_cast<ull>(m.daily_files[i]), pct(m.daily_files[i], m.total_files));
        fprintf(out, cell, static_cast<ull>(m.daily_pages[i]), pct(m.daily_pages[i], m.total_pages));
        fprintf(out, cell, static_cast<ull>(m.daily_visits[i]), pct(m.daily_visits[i], m.total_visits));
        fprintf(out, cell, static_cast<ull>(m.daily_sites[i]), pct(m.daily_sites[i], m.total_sites));
        fprintf(out,
                "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%.0f</B></FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-2\">%3.02f%%</FONT></TD></TR>\n",
                m.daily_bytes[i] / 1024.0, pct(m.daily_bytes[i], m.total_bytes));
    }
    fputs(table_spacer, out);
    fputs("</TABLE>\n", out);
    fputs("<P>\n", out);
}

void write_hourly_table() {
    FILE* out = report_page;
    const month_totals_rec& m = month_totals;
    const uint64_t span = day_span();
    fputs(table_open, out);
    fputs(table_spacer, out);
    fprintf(out, "<TR><TH BGCOLOR=\"%s\" COLSPAN=13 ALIGN=center>%s %s %d</TH></TR>\n", heading_grey, ttl_hourly_stats,
            month_name(), m.year);
    fputs(table_spacer, out);
    fprintf(out, "<TR><TH ALIGN=center ROWSPAN=2 BGCOLOR=\"%s\"><FONT SIZE=\"-1\">%s</FONT></TH>\n", heading_grey,
            lbl_hour);
    struct heading {
        const char* colour;
        const char* const* label;
    };
    const heading heads[] = {{settings.ColorHit, &lbl_hits},
                             {settings.ColorFile, &lbl_files},
                             {settings.ColorPage, &lbl_pages},
                             {settings.ColorKbyte, &lbl_kbytes}};
    for (std::size_t i = 0; i < 4; ++i)
        fprintf(out,
                i + 1 < 4 ? "<TH ALIGN=center BGCOLOR=\"%s\" COLSPAN=3><FONT SIZE=\"-1\">%s</FONT></TH>\n"
                          : "<TH ALIGN=center BGCOLOR=\"%s\" COLSPAN=3><FONT SIZE=\"-1\">%s</FONT></TH></TR>\n",
                heads[i].colour, *heads[i].label);
    // Second heading row: under each group, an average cell and a total cell that spans the total
    // and its share.
    fputs("<TR>", out);
    for (std::size_t i = 0; i < 4; ++i)
        fprintf(out,
                i + 1 < 4 ? "<TH ALIGN=center BGCOLOR=\"%s\"><FONT SIZE=\"-2\">%s</FONT></TH>\n"
                            "<TH ALIGN=center BGCOLOR=\"%s\" COLSPAN=2><FONT SIZE=\"-2\">%s</FONT></TH>\n"
                          : "<TH ALIGN=center BGCOLOR=\"%s\"><FONT SIZE=\"-2\">%s</FONT></TH>\n"
                            "<TH ALIGN=center BGCOLOR=\"%s\" COLSPAN=2><FONT SIZE=\"-2\">%s</FONT></TH></TR>\n",
                heads[i].colour, lbl_avg, heads[i].colour, lbl_total);
    fputs(table_spacer, out);

    constexpr const char cell[] =
        "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD>\n"
        "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD>\n"
        "<TD ALIGN=right><FONT SIZE=\"-2\">%3.02f%%</FONT></TD>\n";
    for (int h = 0; h < 24; ++h) {
        fprintf(out, "<TR><TD ALIGN=center><FONT SIZE=\"-1\"><B>%d</B></FONT></TD>\n", h);
        // E.g. 300 hits at hour 9 over a 30-day span average 10 per hour slot; integer division
        // truncates.
        fprintf(out, cell, static_cast<ull>(m.hourly_hits[h] / span), static_cast<ull>(m.hourly_hits[h]),
                pct(m.hourly_hits[h], m.total_hits));
        fprintf(out, cell, static_cast<ull>(m.hourly_files[h] / span), static_cast<ull>(m.hourly_files[h]),
                pct(m.hourly_files[h], m.total_files));
        fprintf(out, cell, static_cast<ull>(m.hourly_pages[h] / span), static_cast<ull>(m.hourly_pages[h]),
                pct(m.hourly_pages[h], m.total_pages));
        // Bytes are averaged in double before converting to kilobytes.
        fprintf(out,
                "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%.0f</B></FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%.0f</B></FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-2\">%3.02f%%</FONT></TD></TR>\n",
                m.hourly_bytes[h] / static_cast<double>(span) / 1024.0, m.hourly_bytes[h] / 1024.0,
                pct(m.hourly_bytes[h], m.total_bytes));
    }
    fputs(table_spacer, out);
    fputs("</TABLE>\n<P>\n", out);
}

void write_month_report() {
    const int year = month_totals.year;
    const int month = month_totals.month;
    // console_text converts the month name for the console.
    if (settings.Verbosity == verbosity_normal) printf("%s %s %d\n", con_generating_report, console_text(month_name()), year);

    char page_name[report_name_size];
    char daily_name[report_name_size];
    char hourly_name[report_name_size];
    char daily_title[256];
    char hourly_title[256];
    // The page, image names and titles are built once, because the graphs and the IMG tags below
    // must use the same names.
    snprintf(page_name, sizeof page_name, "usage_%04d%02d.%s", year, month, settings.HTMLExtension);
    snprintf(daily_name, sizeof daily_name, "daily_usage_%04d%02d.png", year, month);
    snprintf(hourly_name, sizeof hourly_name, "hourly_usage_%04d%02d.png", year, month);
    snprintf(daily_title, sizeof daily_title, "%s %s %d", rpt_daily_usage, month_name(), year);
    snprintf(hourly_title, sizeof hourly_title, "%s %s %d", rpt_hourly_usage, month_name(), year);

    // The graphs are drawn first: they are written even when the page cannot be.
    // A graph refused (a symbolic link) or left unwritten has had its message
    // and counts as an unwritten file (graph/graph.h); the page names the
    // image all the same, as it names any page it links to.
    const month_totals_rec& m = month_totals;
    if (settings.DailyGraph) {
        [[maybe_unused]] const graph_code daily =
            draw_daily_graph(daily_name, daily_title, month, year, m.daily_hits, m.daily_files, m.daily_sites,
                             m.daily_bytes, m.daily_pages, m.daily_visits);
    }
    if (settings.HourlyGraph) {
        [[maybe_unused]] const graph_code hourly =
            draw_hourly_graph(hourly_name, hourly_title, m.hourly_hits, m.hourly_files, m.hourly_pages);
    }

    report_page = open_report_file(page_name);
    // A page that cannot be opened leaves only the graphs drawn above.
    if (report_page == nullptr) return;

    char period[128];
    snprintf(period, sizeof period, "%s %d", month_name(), year);
    // The month and year are passed to emit_page_head for the page head.
    emit_page_head(report_page, period);

    write_section_links();
    write_month_summary();

    // The DAYSTATS anchor is written when either the graph or the table is on, as its section link
    // requires.
    if (settings.DailyStats || settings.DailyGraph) {
        fputs("<A NAME=\"DAYSTATS\"></A>\n", report_page);
        if (settings.DailyGraph)
            fprintf(report_page, "<IMG SRC=\"%s\" ALT=\"%s\" HEIGHT=%d WIDTH=%d><P>\n", daily_name, daily_title,
                    daily_graph_height, daily_graph_width);
        if (settings.DailyStats) write_daily_table();
    }
    if (settings.HourlyStats || settings.HourlyGraph) {
        fputs("<A NAME=\"HOURSTATS\"></A>\n", report_page);
        if (settings.HourlyGraph)
            fprintf(report_page, "<IMG SRC=\"%s\" ALT=\"%s\" HEIGHT=%d WIDTH=%d><P>\n", hourly_name,
                    hourly_title, hourly_graph_height, hourly_graph_width);
        if (settings.HourlyStats) write_hourly_table();
    }

    // Runs after the daily and hourly sections, so the kinds' tables follow them on the page.
    write_kind_sections();

    // Last section before the page tail, after all six kinds.
    if (settings.TopCountries != 0) write_top_countries();

    emit_page_tail(report_page);
    close_report_file(report_page);
    // Cleared so that report_page is null whenever no page is open.
    report_page = nullptr;
}
