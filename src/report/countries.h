// Countries section of the monthly page: places every site of the month in a
// row of the country table (by its top-level domain, or through the GeoDB for
// numeric addresses), sums the month's hits, files and bytes by row, ranks the
// rows by hits, draws the pie chart and writes the table into report_page.
//
// Owns nothing that outlives a call: the sums and the ranking are made anew
// each time the section is written. Needs the month's site_table,
// month_totals, the country table of the catalogue (constant), the GeoDB
// lookup and the page helpers.
#pragma once

#include <cstdint>

#include "lang/lang.h"

// The month's sums by row of country_table, e.g. hits[1] -> 812 hits from
// ".com" sites. Group entries are no sites and are not summed.
struct country_tally {
    uint64_t hits[country_rows];
    uint64_t files[country_rows];
    double bytes[country_rows];
};

// Row of country_table for a site name by the host rule (GeoDB when
// settings.GeoDB is on and its database open); 0 for unknown.
int country_of_site(const char* name);

// Sums every non-group site of site_table (hidden ones too) into tally, in
// walk order, which fixes how the byte sums round.
void tally_countries(country_tally* tally);

// Ranks the rows of tally by hits into ranked[0..slots) (slots at most
// country_rows), row indices: a row goes in front of the first ranked row
// with fewer hits, so equal counts keep table order, and rows without hits
// fill the places left. Returns the number of rows with hits.
int rank_countries(const country_tally& tally, int slots, int* ranked);

// Writes the countries section into report_page (open monthly page) when
// settings.TopCountries is above 0. Draws "ctry_usage_YYYYMM.png" when
// CountryGraph is on.
void write_top_countries();
