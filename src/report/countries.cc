#include "report/countries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graph/pie.h"
#include "lang/lang.h"
#include "report/page.h"
#include "report/node_array.h"
#include "resolve/geo.h"
#include "run/month.h"
#include "run/settings.h"
#include "stats/tables.h"
#include "stats/text.h"

namespace {

// Packed code -> row of country_table, remembered, e.g. pack_tld("com") -> 1:
// a month's sites share few domains, and the table is searched front to back.
// Slots start at code 0, which is never looked up here.
int country_row(std::int64_t code) {
    struct memo {
        std::int64_t code;
        int row;
    };
    static memo seen[256];
    if (code == 0) return 0;
    memo& m = seen[(static_cast<std::uint64_t>(code) * 0x9e3779b97f4a7c15ull) >> 56];
    if (m.code != code) m = memo{code, find_country(code)};
    return m.row;
}

// Domain row of a name: the label after the last dot that is not the name's
// first character; row 0 when there is none or no row carries it.
int domain_row(const char* name) {
    const char* dot = strrchr(name, '.');
    if (!dot || dot == name) return 0;
    // Packed as written: a label with upper-case letters matches no row.
    return country_row(pack_tld(dot + 1));
}
}  // namespace

int country_of_site(const char* name) {
    if (address_kind(name) < 1) return domain_row(name);
    // GeoDB on and its database open: one that failed to open answers nothing.
    if (!settings.GeoDB || !geo_database_is_open()) return 0;
    char code[3];
    geo_country_of(name, code);
    if (code[0] == '-') {
        if (settings.Debug) fprintf(stderr, "GeoDB: %s unknown!\n", name);
        return 0;
    }
    return country_row(pack_tld(code));
}

void tally_countries(country_tally* tally) {
    memset(tally, 0, sizeof *tally);
    auto add = [tally](const hnode* n) {
        if (n->kind == node_group) return;
        const int row = country_of_site(n->name);
        tally->hits[row] += n->hits;
        tally->files[row] += n->files;
        tally->bytes[row] += n->bytes;
    };
    // A node array gathers the chains faster than one walk; without memory
    // for it the chains are walked directly.
    node_array<hnode> sites;
    if (fill_node_array(&sites, &site_table) == array_ok && sites.count == site_table.count) {
        constexpr uint64_t ahead = 16;  // nodes lie all over memory: ask for them early
        for (uint64_t k = 0; k < sites.count; ++k) {
            if (k + ahead < sites.count) __builtin_prefetch(sites.items[k + ahead]);
            add(sites.items[k]);
        }
    } else {
        for (int b = 0; b < table_size; ++b)
            for (const hnode* n = site_table.buckets[b]; n; n = n->next) add(n);
    }
    free_node_array(&sites);
}

int rank_countries(const country_tally& tally, int slots, int* ranked) {
    if (slots > static_cast<int>(country_rows)) slots = country_rows;
    int filled = 0, with_hits = 0;
    for (int row = 0; row < static_cast<int>(country_rows); ++row) {
        if (tally.hits[row] != 0) ++with_hits;
        for (int k = 0; k < slots; ++k) {
            if (k == filled) {
                ranked[filled++] = row;
                break;
            }
            if (tally.hits[ranked[k]] < tally.hits[row]) {
                // The last ranked row drops out once every place is taken.
                const int moving = (filled < slots ? filled : slots - 1) - k;
                memmove(&ranked[k + 1], &ranked[k], static_cast<std::size_t>(moving) * sizeof(int));
                ranked[k] = row;
                if (filled < slots) ++filled;
                break;
            }
        }
    }
    return with_hits;
}

void write_top_countries() {
    if (settings.TopCountries <= 0 || !report_page) return;
    FILE* out = report_page;
    const int slots = settings.TopCountries < static_cast<int>(country_rows) ? settings.TopCountries
                                                                              : static_cast<int>(country_rows);
    country_tally tally;
    tally_countries(&tally);
    int ranked[country_rows];
    const int country_count = rank_countries(tally, slots, ranked);

    fprintf(out, "<A NAME=\"TOPCTRYS\"></A>\n");

    if (settings.CountryGraph) {
        uint64_t values[pie_slices] = {};
        const char* labels[pie_slices] = {};
        for (int k = 0; k < pie_slices && k < slots; ++k) {
            values[k] = tally.hits[ranked[k]];
            labels[k] = country_table[ranked[k]].desc;
        }
        char title[48], file_name[32];
        snprintf(title, sizeof title, "%s %s %d", ttl_country_stats,
                 month_name(), month_totals.year);
        snprintf(file_name, sizeof file_name, "ctry_usage_%04d%02d.png", month_totals.year, month_totals.month);
        // A refused link or an unwritten file has its message; the page
        // names the image all the same, as for the other graphs.
        [[maybe_unused]] const graph_code drawn =
            draw_country_pie(file_name, title, month_totals.total_hits, values, labels);
        fprintf(out, "<IMG SRC=\"%s\" ALT=\"%s\" HEIGHT=%d WIDTH=%d><P>\n", file_name, title, pie_height, pie_width);
    }

    int shown = 0;
    for (int k = 0; k < slots; ++k)
        if (tally.hits[ranked[k]] != 0) ++shown;

    fputs(table_open, out);
    fputs(table_spacer, out);
    fprintf(out, "<TR><TH BGCOLOR=\"%s\" ALIGN=CENTER COLSPAN=8>%s %d %s %d %s</TH></TR>\n", heading_grey, top_first, shown,
            top_of, static_cast<int>(country_count), top_countries);
    fputs(table_spacer, out);
    fprintf(out, "<TR><TH BGCOLOR=\"%s\" ALIGN=center><FONT SIZE=\"-1\">#</FONT></TH>\n", heading_grey);
    static const struct {
        const char* colour;
        const char* const* label;
    } heads[] = {{settings.ColorHit, &lbl_hits}, {settings.ColorFile, &lbl_files}, {settings.ColorKbyte, &lbl_kbytes}};
    for (const auto& h : heads)
        fprintf(out, "<TH BGCOLOR=\"%s\" ALIGN=center COLSPAN=2><FONT SIZE=\"-1\">%s</FONT></TH>\n", h.colour,
                *h.label);
    fprintf(out, "<TH BGCOLOR=\"%s\" ALIGN=center><FONT SIZE=\"-1\">%s</FONT></TH></TR>\n", settings.ColorMisc,
            lbl_country);
    fputs(table_spacer, out);

    for (int k = 0; k < slots; ++k) {
        const int r = ranked[k];
        const country_entry* row = &country_table[r];
        if (tally.hits[r] == 0) continue;
        char flag[256] = "";
        if (settings.CountryFlags && row->code != 0) {
            const char* code = unpack_tld(row->code);
            if (strlen(code) <= 2 && strcmp(code, "ap") != 0)
                snprintf(flag, sizeof flag, "<IMG SRC=\"%s/%s.png\" ALT=\"%s\" WIDTH=18 HEIGHT=12> ", settings.FlagDir,
                         code, row->desc);
        }
        fprintf(out,
                "<TR><TD ALIGN=center><FONT SIZE=\"-1\"><B>%d</B></FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-2\">%3.02f%%</FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%llu</B></FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-2\">%3.02f%%</FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-1\"><B>%.0f</B></FONT></TD>\n"
                "<TD ALIGN=right><FONT SIZE=\"-2\">%3.02f%%</FONT></TD>\n"
                "<TD ALIGN=left NOWRAP>%s<FONT SIZE=\"-1\">%s</FONT></TD></TR>\n",
                k + 1, static_cast<unsigned long long>(tally.hits[r]), share_pct(tally.hits[r], month_totals.total_hits),
                static_cast<unsigned long long>(tally.files[r]), share_pct(tally.files[r], month_totals.total_files),
                tally.bytes[r] / 1024, kbyte_pct(tally.bytes[r], month_totals.total_bytes), flag, row->desc);
    }
    fputs(table_spacer, out);
    fprintf(out, "</TABLE>\n<P>\n");
}
