/*
 * Writes the summary index page from the history rows. It first draws usage.png, and it creates
 * .htaccess when HTAccess is on. It then opens the page into report_page and writes a table with
 * one row per month, newest first: four daily averages, then six monthly totals. When more than 16
 * months are shown, optional year headers and year subtotals break up the rows, and a grand total
 * row closes the table. report_page is set while the page is written and cleared once the page is
 * closed.
 */
#include "report/index_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "graph/graph.h"
#include "lang/lang.h"
#include "persist/history.h"
#include "persist/safe_file.h"
#include "report/page.h"
#include "run/settings.h"

namespace {

// Sums for the year being walked, written out by write_year_totals when the year changes and after
// the last row.
struct year_sums {
    uint64_t hits = 0, files = 0, pages = 0, visits = 0;
    double kbytes = 0;
};

// Opens no end tag: the next row's start follows it directly.
void write_year_totals(FILE* out, int year, const year_sums& y) {
    // The heading cell spans the month column, the four averages and the sites column. The
    // kilobytes and count cells then follow the order of the monthly totals columns.
    fprintf(out, "<TR><TH COLSPAN=6 BGCOLOR=\"%s\" ALIGN=left><FONT SIZE=\"-1\"><STRONG>%04d</TH>\n",
            row_shade, year);
    fprintf(out, "<TH ALIGN=\"right\" BGCOLOR=\"%s\"><FONT SIZE=\"-1\">%.0f</TH>", row_shade, y.kbytes);
    // Visits, pages, files and hits, in the order of the last four column heads.
    for (uint64_t v : {y.visits, y.pages, y.files, y.hits})
        fprintf(out, "<TH ALIGN=\"right\" BGCOLOR=\"%s\"><FONT SIZE=\"-1\">%0llu</TH>", row_shade,
                static_cast<unsigned long long>(v));
}

// Two heading rows: the first groups the columns under daily averages and monthly totals, and the
// second names and colours each of the ten columns.
void write_column_heads(FILE* out) {
    fprintf(out, "<TR><TH ALIGN=left ROWSPAN=2 BGCOLOR=\"%s\"><FONT SIZE=\"-1\">%s</FONT></TH>\n",
            heading_grey, lbl_month);
    fprintf(out, "<TH ALIGN=center COLSPAN=4 BGCOLOR=\"%s\"><FONT SIZE=\"-1\">%s</FONT></TH>\n",
            heading_grey, rpt_daily_avg);
    fprintf(out, "<TH ALIGN=center COLSPAN=6 BGCOLOR=\"%s\"><FONT SIZE=\"-1\">%s</FONT></TH></TR>\n",
            heading_grey, rpt_monthly_totals);

    // Four daily averages, then six monthly totals.
    struct column { const char* colour; const char* label; };
    const column columns[] = {
        {settings.ColorHit, lbl_hits},    {settings.ColorFile, lbl_files},
        {settings.ColorPage, lbl_pages},  {settings.ColorVisit, lbl_visits},
        {settings.ColorSite, lbl_sites},  {settings.ColorKbyte, lbl_kbytes},
        {settings.ColorVisit, lbl_visits}, {settings.ColorPage, lbl_pages},
        {settings.ColorFile, lbl_files},  {settings.ColorHit, lbl_hits},
    };
    // Ten columns; the loop below opens the row on the first one and closes it on the last.
    constexpr int count = int(sizeof columns / sizeof columns[0]);
    for (int k = 0; k < count; k++)
        fprintf(out, "%s<TH ALIGN=center BGCOLOR=\"%s\"><FONT SIZE=\"-1\">%s</FONT></TH>%s\n",
                k == 0 ? "<TR>" : "", columns[k].colour, columns[k].label,
                k == count - 1 ? "</TR>" : "");
}

void count_cell(FILE* out, uint64_t v) {
    fprintf(out, "<TD ALIGN=right><FONT SIZE=\"-1\">%llu</FONT></TD>\n", static_cast<unsigned long long>(v));
}

// A month outside 1..12 (a damaged row) prints no name instead of reading outside month_abbr.
const char* abbr_of(int month) { return month >= 1 && month <= 12 ? month_abbr[month - 1] : ""; }

void create_htaccess(const char* index_name) {
    // "wx" fails on any existing name, a symbolic link included, so a file
    // once created is never rewritten.
    FILE* f = fopen(".htaccess", "wx");
    if (f) {
        fprintf(f, "DirectoryIndex %s\n", index_name);
        // A file that did not get its line (a full disk) is removed, so that
        // a later run creates it whole instead of finding it there.
        int error = 0;
        // A stream error need not set errno, so EIO stands in as the error whenever errno is 0.
        if (fflush(f) != 0 || ferror(f) || fsync(fileno(f)) != 0) error = errno != 0 ? errno : EIO;
        // A close failure is kept only when nothing failed before, so the first error is the one
        // reported.
        if (fclose(f) != 0 && error == 0) error = errno;
        if (error != 0) {
            unlink(".htaccess");
            note_unwritten_file();
            if (settings.Verbosity != verbosity_silent) fprintf(stderr, "Error: Failed to create .htaccess file: %s\n", strerror(error));
        }
    } else if (errno != EEXIST && settings.Verbosity != verbosity_silent) {
        fprintf(stderr, "Error: Failed to create .htaccess file: %s\n", strerror(errno));
    }
}

}  // namespace

// Needs the history loaded, and report_page must not be in use, since this function takes it for
// the index page.
void write_summary_index() {
    if (settings.Verbosity == verbosity_normal) printf("%s\n", con_generating_summary);

    char title[4096];
    snprintf(title, sizeof title, "%s %s", rpt_usage_summary, settings.HostName ? settings.HostName : "");
    // A refused or unwritten graph has had its message (graph/graph.h); the
    // index names the image all the same, as the monthly pages do theirs.
    [[maybe_unused]] const graph_code drawn = draw_summary_graph("usage.png", title, history);

    char index_name[report_name_size];
    snprintf(index_name, sizeof index_name, "index.%s", settings.HTMLExtension);
    // Runs before the page is opened, so .htaccess is made even when the index cannot be written.
    if (settings.HTAccess) create_htaccess(index_name);

    report_page = open_report_file(index_name);
    // When the page cannot be opened, the graph has still been drawn.
    if (!report_page) return;
    FILE* out = report_page;

    emit_page_head(out, nullptr);
    fprintf(out, "<IMG SRC=\"usage.png\" ALT=\"%s\" HEIGHT=%d WIDTH=%d><P>\n", title, summary_graph_height,
            summary_graph_width);
    fprintf(out, "<TABLE WIDTH=600 BORDER=2 CELLSPACING=1 CELLPADDING=1>\n");
    fputs(table_spacer, out);
    fprintf(out, "<TR><TH COLSPAN=11 BGCOLOR=\"%s\" ALIGN=center>", heading_grey);
    fprintf(out, "%s</TH></TR>\n", rpt_monthly_summary_index);
    fputs(table_spacer, out);
    write_column_heads(out);
    fputs(table_spacer, out);

    // IndexMonths is 12..120 after start-up; kept within the history here too.
    const int months = std::clamp(settings.IndexMonths, 1, history_months);
    // Year headers and year totals appear only past 16 months, e.g. an IndexMonths of 24 groups by
    // year and 12 never does.
    const bool by_year = months > 16;
    double grand_hits = 0, grand_files = 0, grand_pages = 0, grand_visits = 0, grand_kbytes = 0;
    year_sums year;
    // Starts at the newest row's year, so the first row causes no year change and the newest year
    // never gets a header row.
    int current_year = history[history_months - 1].year;

    // Index of the oldest row with hits; months older than it are not shown.
    int oldest_with_data = -1;
    // History rows go from the oldest at index 0 to the newest at the end, so the first row with
    // hits found upward is the oldest.
    for (int i = 0; i < history_months; i++) {
        if (history[i].hits != 0) {
            oldest_with_data = i;
            break;
        }
    }

    // Walks from the newest row back over at most months rows.
    for (int i = history_months - 1; i >= history_months - months; i--) {
        const hist_entry& row = history[i];
        // One day for an empty row keeps the averages below from dividing by zero.
        int days = 1;
        if (row.hits != 0) {
            // A damaged history row (last day before first day) counts as one day.
            days = std::max(1, row.last_day - row.first_day + 1);
        } else if (i < oldest_with_data || oldest_with_data < 0) {
            break;
        }

        // The year totals of the finished year go out before the next year's header. The year sums
        // are reset only when they were written, and they are read nowhere else.
        if (row.year != current_year) {
            if (by_year && settings.YearTotals) {
                write_year_totals(out, current_year, year);
                year = year_sums{};
            }
            current_year = row.year;
            if (by_year && settings.YearHeaders)
                fprintf(out, "<TR><TH COLSPAN=11 BGCOLOR=\"%s\" ALIGN=center>%04d</TH></TR>\n", heading_grey,
                        current_year);
        }

        fputs("<TR><TD NOWRAP>", out);
        // Only months with hits link to their monthly page.
        if (row.hits != 0)
            fprintf(out, "<A HREF=\"usage_%04d%02d.%s\"><FONT SIZE=\"-1\">%s %d</FONT></A></TD>\n", row.year,
                    row.month, settings.HTMLExtension, abbr_of(row.month), row.year);
        else
            fprintf(out, "<FONT SIZE=\"-1\">%s %d</FONT></A></TD>\n", abbr_of(row.month), row.year);

        const uint64_t d = uint64_t(days);
        // Integer division truncates, e.g. 1000 hits over 3 days show 333.
        for (uint64_t v : {row.hits / d, row.files / d, row.pages / d, row.visits / d}) count_cell(out, v);
        // Sites is not averaged: it is the first of the monthly totals columns.
        count_cell(out, row.sites);
        fprintf(out, "<TD ALIGN=right><FONT SIZE=\"-1\">%.0f</FONT></TD>\n", row.kbytes);
        for (uint64_t v : {row.visits, row.pages, row.files}) count_cell(out, v);
        fprintf(out, "<TD ALIGN=right><FONT SIZE=\"-1\">%llu</FONT></TD>", static_cast<unsigned long long>(row.hits));
        fputs("</TR>\n", out);

        // Grand totals are summed in double and printed with %.0f.
        grand_hits += double(row.hits);
        grand_files += double(row.files);
        grand_pages += double(row.pages);
        grand_visits += double(row.visits);
        grand_kbytes += row.kbytes;
        year.hits += row.hits;
        year.files += row.files;
        year.pages += row.pages;
        year.visits += row.visits;
        year.kbytes += row.kbytes;
    }
    // The year still open after the walk gets its totals here. With no rows listed, this writes
    // zero totals for the newest year.
    if (by_year && settings.YearTotals) write_year_totals(out, current_year, year);

    fputs(table_spacer, out);
    fprintf(out, "<TR><TH BGCOLOR=\"%s\" COLSPAN=6 ALIGN=left><FONT SIZE=\"-1\">%s</FONT></TH>\n", heading_grey,
            lbl_totals);
    // Same order as the monthly totals columns, after the six-column label cell.
    for (double v : {grand_kbytes, grand_visits, grand_pages, grand_files})
        fprintf(out, "<TH BGCOLOR=\"%s\" ALIGN=right><FONT SIZE=\"-1\">%.0f</FONT></TH>\n", heading_grey, v);
    fprintf(out, "<TH BGCOLOR=\"%s\" ALIGN=right><FONT SIZE=\"-1\">%.0f</FONT></TH></TR>\n", heading_grey,
            grand_hits);
    fputs(table_spacer, out);
    fputs("</TABLE>\n", out);

    emit_page_tail(out);
    close_report_file(out);
    // Cleared once the page is closed, as write_month_report does for its page.
    report_page = nullptr;
}
