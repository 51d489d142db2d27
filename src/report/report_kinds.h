// Report kinds: the one table that tells the six kinds of the month's
// entries (URLs, sites, referrers, search strings, user names, agents) apart
// for the report. Every section the monthly page writes for a kind (its top
// tables, its view-all page, its dump file) is one writer driven by the
// kind's row; the rows differ only in data.
//
// Constant data; needs the catalogue, the settings and month_totals by
// member (the values are read when a page is written).
#pragma once

#include <cstdint>

#include "run/month.h"
#include "run/settings.h"

// The columns of a kind's tables and lines after the rank:
//   shape_url     hits, kilobytes, URL                     (6 table columns)
//   shape_wide    hits, files, kilobytes, visits, name     (10 columns)
//   shape_narrow  hits, name                               (4 columns)
enum kind_shape : int { shape_url, shape_wide, shape_narrow };

// How a top table writes a name: URLs link to this server (or as written
// when they are web addresses); referrers link as written with
// LinkReferrer; the other kinds are text. Group names are bold with
// GroupHighlight, and never links.
enum name_style : int { names_url, names_referrer, names_text };

enum report_kind_id : int { kind_urls, kind_sites, kind_referrers, kind_search, kind_users, kind_agents };
constexpr int report_kind_count = 6;

// report_kinds[kind_sites] -> {"h_array", con_nomem_sites, "TOPSITES", "site",
// shape_wide, names_text, top_sites, lbl_hostname, lbl_sites, all_sites, ...,
// TopSites, TopKSites, AllSites, DumpSites, total_sites, ...}
struct report_kind {
    report_kind_id id;
    const char* array_name;             // "h_array": named in the no-memory message
    const char* const* nomem_text;      // catalogue text of that message
    const char* anchor;                 // "TOPSITES": the page's anchor of the top tables
    const char* file_prefix;            // "site": site_YYYYMM.html and site_YYYYMM.tab
    kind_shape shape;
    name_style names;
    const char* const* noun;            // top_sites: "first N of M <noun>"
    const char* const* name_label;      // lbl_hostname: heading of the name column
    const char* const* page_label;      // lbl_sites: the view-all page's title
    const char* const* all_text;        // all_sites: the link to the view-all page
    const char* view_rule;              // the view-all page's rule line under its column heads
    int settings_rec::*top;             // rows of the hits table, 0: none
    int settings_rec::*top_kbytes;      // rows of the kilobytes table; nullptr: the kind has none
    bool settings_rec::*all;            // the view-all page
    bool settings_rec::*dump;           // the dump file
    bool settings_rec::*hide_normal;    // the view-all page leaves the normal entries out; nullptr: never
    uint64_t month_totals_rec::*total;  // the title's total; nullptr: the number of entries (search strings)
    bool needs_total;                   // no top table while that total is 0 (referrers, agents)
    bool has_kinds;                     // its nodes are normal, hidden or group (all but search strings)
};

extern const report_kind report_kinds[report_kind_count];
