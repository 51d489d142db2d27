// Top tables: sort orders, single-precision shares, row limits, anchors,
// group rows, link rules and the escaping of log-derived names.
#include "report/month_report.h"
#include "report/top_tables.h"

#include "report_fixture.h"

namespace report_test {
namespace {

// Opening and closing of the name cell, the last cell of every top-table row; name_cells splits a
// page on these.
constexpr char name_open[] = "<TD ALIGN=left NOWRAP><FONT SIZE=\"-1\">";
constexpr char name_close[] = "</FONT></TD></TR>\n";

// The name cells of a table, in row order.
std::vector<std::string> name_cells(const std::string& page) {
    std::vector<std::string> cells;
    const std::string open = name_open;
    // Collects the text between each opening and the next closing, markup included, so links and
    // STRONG tags appear in the result. If a closing is missing, substr takes the rest of the
    // page.
    for (size_t p = page.find(open); p != std::string::npos; p = page.find(open, p)) {
        p += open.size();
        size_t end = page.find(name_close, p);
        cells.push_back(page.substr(p, end - p));
    }
    return cells;
}

// The node names of an array, in array order.
template <class Node>
std::vector<std::string> names_of(const node_array<Node>& arr) {
    // Reads items[0..count) in the array's current order, so it reflects whatever order the last
    // sort left.
    std::vector<std::string> v;
    for (uint64_t k = 0; k < arr.count; ++k) v.push_back(arr.items[k]->name);
    return v;
}

using names = std::vector<std::string>;

// Adds the six node arrays the tests fill. They are freed here, before the base class frees the
// tables whose nodes their items point to.
class TopTableTest : public ReportTest {
  protected:
    void TearDown() override {
        free_node_array(&u_array);
        free_node_array(&h_array);
        free_node_array(&r_array);
        free_node_array(&s_array);
        free_node_array(&i_array);
        free_node_array(&a_array);
        ReportTest::TearDown();
    }
    // Each call fills from the current url_table and then sorts. An ASSERT failure here returns
    // only from the helper, not from the test.
    void urls_in(sort_order order) {
        ASSERT_EQ(fill_node_array(&u_array, &url_table), array_ok);
        sort_urls(&u_array, order);
    }
    void sites_in(sort_order order) {
        ASSERT_EQ(fill_node_array(&h_array, &site_table), array_ok);
        sort_sites(&h_array, order);
    }
};

// share_pct works in single precision, so the two printed decimals follow the float quotient
// rather than the exact ratio. A zero total shows 0.00 instead of dividing by zero.
TEST_F(TopTableTest, SharesAreSinglePrecision) {
    struct row {
        uint64_t value, total;
        const char* shown;
    };
    // 1/160 is 0.625% exactly; its single-precision quotient lies just above
    // (0.6250000093), 7/160 just below (4.3749999255).
    const row rows[] = {{1, 160, "0.63"}, {7, 160, "4.37"}, {1, 3, "33.33"},  {3, 3, "100.00"},
                        {0, 5, "0.00"},   {5, 0, "0.00"},   {0, 0, "0.00"}};
    for (const row& r : rows) {
        char text[32];
        // The width 3 in %3.02f is only a minimum, so 100.00 keeps all its digits.
        snprintf(text, sizeof text, "%3.02f", share_pct(r.value, r.total));
        EXPECT_STREQ(text, r.shown) << r.value << "/" << r.total;
    }
    struct kb_row {
        double bytes, total;
        const char* shown;
    };
    // The kilobyte share divides in double precision: 1/160 stays 0.625,
    // which prints as 0.62; 2^24 + 1 bytes round to 2^24 first.
    const kb_row kb_rows[] = {{1, 160, "0.62"}, {16777217, 33554432, "50.00"}, {5, 0, "0.00"}};
    // {5, 0} checks that a zero kilobyte total also shows 0.00.
    for (const kb_row& r : kb_rows) {
        char text[32];
        snprintf(text, sizeof text, "%3.02f", kbyte_pct(r.bytes, r.total));
        EXPECT_STREQ(text, r.shown) << r.bytes << "/" << r.total;
    }
}

// Each order sorts descending by its key and breaks ties by plain byte comparison of names, so
// capitals come first: "/Z" < "/a" < "/b".
TEST_F(TopTableTest, SortOrdersBreakTiesByteWise) {
    // name, hits, bytes, entries, exits
    url("/b", 5, 100, node_normal, 1, 9);
    url("/a", 5, 300, node_normal, 2, 9);
    url("/Z", 5, 100, node_normal, 2, 0);
    url("/B", 7, 200, node_normal, 0, 9);
    struct row {
        sort_order order;
        names expected;
    };
    // By hits, /B has 7 and the others tie at 5. By kilobytes: /a 300, /B 200, then /Z and /b at
    // 100. By entries, /Z and /a tie at 2 ahead of /b with 1 and /B with 0. By exits, /B, /a and
    // /b tie at 9 ahead of /Z with 0.
    const row rows[] = {
        {order_hits, {"/B", "/Z", "/a", "/b"}},
        {order_kbytes, {"/a", "/B", "/Z", "/b"}},
        {order_entry, {"/Z", "/a", "/b", "/B"}},
        {order_exit, {"/B", "/a", "/b", "/Z"}},
    };
    for (const row& r : rows) {
        // Refills and sorts for each order; the array also records which order it was sorted by.
        urls_in(r.order);
        EXPECT_EQ(names_of(u_array), r.expected) << r.order;
        EXPECT_EQ(u_array.order, r.order);
    }
    // Search strings sort by count, apple's 3 first, then the tie at 2 in byte order, "Zebra"
    // before "zebra".
    search("zebra", 2);
    search("Zebra", 2);
    search("apple", 3);
    ASSERT_EQ(fill_node_array(&s_array, &search_table), array_ok);
    sort_search(&s_array);
    EXPECT_EQ(names_of(s_array), (names{"apple", "Zebra", "zebra"}));
}

// Names that agree over their first 8 or 16 bytes, or end there, and a byte
// above 127: equal keys must still fall in plain byte order, through a
// second sort of the same array and after the array is filled again.
TEST_F(TopTableTest, EqualKeysSortByWholeNameAcrossLongPrefixes) {
    url("/section/item0002", 1, 100);
    url("/section/\xe0", 1, 500);
    url("/section", 1, 100);
    url("/section/item0001", 1, 100);
    url("/sectioN", 1, 100);
    url("/section/", 1, 100);
    url("/section/item000", 1, 100);
    // All hits are 1, so the hits order is pure byte order: 'N' is below 'n', a name that is a
    // prefix of another comes first, and byte 0xe0 sorts after every ASCII byte.
    const names by_name = {"/sectioN", "/section", "/section/", "/section/item000",
                           "/section/item0001", "/section/item0002", "/section/\xe0"};
    urls_in(order_hits);
    EXPECT_EQ(names_of(u_array), by_name);
    // Sorts the same array again by kilobytes without refilling it: the 500-byte name leads and
    // the 100-byte ties keep byte order.
    sort_urls(&u_array, order_kbytes);
    EXPECT_EQ(names_of(u_array), (names{"/section/\xe0", "/sectioN", "/section", "/section/", "/section/item000",
                                        "/section/item0001", "/section/item0002"}));
    // Freed and refilled with one more URL, so the sort starts from a newly filled array;
    // "/section/item" sorts before "/section/item000", which extends it.
    free_node_array(&u_array);
    url("/section/item", 1, 100);
    urls_in(order_hits);
    EXPECT_EQ(names_of(u_array), (names{"/sectioN", "/section", "/section/", "/section/item", "/section/item000",
                                        "/section/item0001", "/section/item0002", "/section/\xe0"}));
}

// Keys that differ only in their higher bytes, a tie among them, fractional
// byte totals and zero: the order is by whole key, then name.
TEST_F(TopTableTest, LargeKeysOrderOverEveryByte) {
    url("/a", 255, 0.75);
    url("/b", 256, 1e12);
    url("/c", 65536, 1e12 + 1);
    url("/d", uint64_t(1) << 40, 0);
    url("/e", 256, 3);
    url("/f", 0, 2.5);
    // Hits: 2^40, 65536, then /b and /e tied at 256 in name order, then 255 and 0. 255 and 256
    // differ in the low byte, 65536 only in a higher one.
    urls_in(order_hits);
    EXPECT_EQ(names_of(u_array), (names{"/d", "/c", "/b", "/e", "/a", "/f"}));
    // Kilobytes: 1e12 + 1 above 1e12, then 3, 2.5, 0.75 and 0, so fractional totals keep their
    // order.
    sort_urls(&u_array, order_kbytes);
    EXPECT_EQ(names_of(u_array), (names{"/c", "/b", "/e", "/f", "/a", "/d"}));
}

TEST_F(TopTableTest, HiddenEntriesNeitherShownNorCounted) {
    // TopURLs 50 exceeds the 40 URLs, so only hiding removes rows.
    settings.TopURLs = 50;
    char name[32];
    for (int i = 0; i < 40; ++i) {
        snprintf(name, sizeof name, "/page%02d.html", i);
        url(name, 100 - i, 0);
        // Hides i = 0, 8, 16, 24 and 32, five URLs, which leaves 35 rows.
        if (i % 8 == 0) set_kind(url_table, name, node_hidden);
    }
    month_totals.total_hits = 100;
    urls_in(order_hits);
    std::string page = capture([] { write_top_section(report_kinds[kind_urls], u_array, false); });
    // The header counts the 35 shown rows out of all 40 URLs added.
    EXPECT_NE(page.find(S(top_first) + " 35 " + top_of + " 40 " + top_urls), std::string::npos);
    names cells = name_cells(page);
    ASSERT_EQ(cells.size(), 35u);
    // /page00 has the most hits but is hidden, so the first row is /page01, linked under HostName.
    EXPECT_EQ(cells[0], "<A HREF=\"http://www.example.org/page01.html\">/page01.html</A>");
    EXPECT_EQ(page.find("/page08.html"), std::string::npos);

    // Only hidden nodes: no anchor, no table at all.
    free_all_tables();
    url("/secret", 1, 0, node_normal);
    set_kind(url_table, "/secret", node_hidden);
    urls_in(order_hits);
    EXPECT_EQ(capture([] { write_top_section(report_kinds[kind_urls], u_array, false); }), "");
}

// A table of a few rows out of many orders only the part it shows: hidden
// entries above the cut and equal counts at the last row must still give the
// rows of the whole order.
TEST_F(TopTableTest, FewRowsOutOfManyFollowTheWholeOrder) {
    // The table sizes are passed again as the third argument of sort_urls below: 3 for hits, 2 for
    // entries.
    settings.TopURLs = 3;
    settings.TopEntry = 2;
    char name[32];
    // 200 filler URLs, each with one hit and one entry, sort below every URL the checks name.
    for (int i = 0; i < 200; ++i) {
        snprintf(name, sizeof name, "/fill%03d", i);
        url(name, 1, 0, node_normal, 1);
    }
    // Twelve hidden URLs with the most hits and entries sit above the cut in both orders.
    for (int i = 0; i < 12; ++i) {
        snprintf(name, sizeof name, "/hidden%02d", i);
        url(name, 100, 0, node_normal, 9);
        set_kind(url_table, name, node_hidden);
    }
    url("/d", 50, 0, node_normal, 5);
    url("/b", 50, 0, node_normal, 5);
    // /top has no entries, so it leads the hits table but is absent from the entry table.
    url("/top", 60, 0);
    url("/c", 50, 0, node_normal, 5);
    // /a ties /b, /c and /d at 50 hits but has only 2 entries.
    url("/a", 50, 0, node_normal, 2);
    month_totals.total_hits = 1000;
    auto link = [](const char* path) {
        return std::string("<A HREF=\"http://www.example.org") + path + "\">" + path + "</A>";
    };
    ASSERT_EQ(fill_node_array(&u_array, &url_table), array_ok);
    // Hits: the twelve hidden entries lead, then 60, then three at 50 of
    // which "/a" and "/b" come first by name.
    sort_urls(&u_array, order_hits, 3);
    // /c and /d, tied at 50 with /a and /b, fall past the third row.
    EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_urls], u_array, false); })), (names{link("/top"), link("/a"), link("/b")}));
    // Entries: hidden entries skipped, "/top" has none, "/b" and "/c" win the
    // tie at 5 over "/d".
    sort_urls(&u_array, order_entry, 2);
    EXPECT_EQ(name_cells(capture([] { write_top_entry_exit(u_array, false); })), (names{link("/b"), link("/c")}));
}

// At equal hits, "/Beta" comes before "/alpha" because 'B' is a lower byte than 'a'.
TEST_F(TopTableTest, EqualHitsListUpperCaseFirst) {
    url("/alpha", 2, 0);
    url("/Beta", 2, 0);
    urls_in(order_hits);
    names cells = name_cells(capture([] { write_top_section(report_kinds[kind_urls], u_array, false); }));
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_NE(cells[0].find("/Beta"), std::string::npos);
    EXPECT_NE(cells[1].find("/alpha"), std::string::npos);
}

TEST_F(TopTableTest, UrlAnchorAndViewAllWithoutHitsTable) {
    // With TopURLs 0 there is no hits table, so the kilobytes table (third argument true) carries
    // the TOPURLS anchor, once and at the very start.
    settings.TopURLs = 0;
    settings.TopKURLs = 10;
    settings.AllURLs = true;
    // 6144 is the sum of the three URLs' bytes, 1024 + 4096 + 1024.
    month_totals.total_bytes = 6144;
    url("/many-hits", 9, 1024);
    url("/big", 1, 4096);
    url("/mid", 2, 1024);
    urls_in(order_kbytes);
    std::string page = capture([] { write_top_section(report_kinds[kind_urls], u_array, true); });
    EXPECT_EQ(count_of(page, "<A NAME=\"TOPURLS\"></A>\n"), 1);
    // rfind from position 0 matches only at the start of the page.
    EXPECT_EQ(page.rfind("<A NAME=\"TOPURLS\"></A>\n", 0), 0u);
    EXPECT_NE(page.find(S(top_first) + " 3 " + top_of + " 3 " + top_urls + " " + lbl_by + " " + lbl_kbytes),
              std::string::npos);
    // AllURLs adds a link row to the view-all page, whose name comes from the month in
    // month_totals, 2014/1.
    EXPECT_NE(page.find(S("<TR BGCOLOR=\"#D0D0E0\"><TD COLSPAN=6 ALIGN=\"center\">\n<FONT SIZE=\"-1\">"
                          "<A HREF=\"./url_201401.html\">") + all_urls + "</A></TD></TR>\n"),
              std::string::npos);
    // The view-all page lists the URLs in kilobytes order, names tie-broken.
    std::string all = contents("url_201401.html");
    // In the view-all file each name ends its line; /many-hits and /mid tie at 1024 bytes, and
    // "/ma" sorts before "/mi".
    size_t big = all.find("/big\n"), many = all.find("/many-hits\n"), mid = all.find("/mid\n");
    ASSERT_NE(big, std::string::npos);
    EXPECT_LT(big, many);
    EXPECT_LT(many, mid);

    // With a hits table present the kilobytes table carries no anchor.
    settings.TopURLs = 30;
    EXPECT_EQ(capture([] { write_top_section(report_kinds[kind_urls], u_array, true); }).find("<A NAME="), std::string::npos);
}

// TopSites 3 with exactly 3 sites gives no link and no file. A fourth site brings the view-all
// page and its link row, while the table still shows 3 rows.
TEST_F(TopTableTest, ViewAllOnlyWhenMoreEntriesThanRows) {
    settings.AllSites = true;
    settings.TopSites = 3;
    site("a.example", 3, 3, 1, 0);
    site("b.example", 2, 2, 1, 0);
    site("c.example", 1, 1, 1, 0);
    sites_in(order_hits);
    std::string page = capture([] { write_top_section(report_kinds[kind_sites], h_array, false); });
    EXPECT_EQ(page.find("./site_201401.html"), std::string::npos);
    EXPECT_FALSE(testing_support::file_exists(file("site_201401.html")));

    site("d.example", 1, 1, 1, 0);
    sites_in(order_hits);
    page = capture([] { write_top_section(report_kinds[kind_sites], h_array, false); });
    EXPECT_EQ(name_cells(page).size(), 3u);
    EXPECT_NE(page.find(S("<TD COLSPAN=10 ALIGN=\"center\">\n<FONT SIZE=\"-1\"><A HREF=\"./site_201401.html\">") +
                        all_sites + "</A></TD></TR>\n"),
              std::string::npos);
    EXPECT_TRUE(testing_support::file_exists(file("site_201401.html")));

    // A view-all page that cannot be written drops only the link row.
    ASSERT_EQ(unlink(file("site_201401.html").c_str()), 0);
    // site_201401.html becomes a symlink to a path that does not exist. The expected error line is
    // con_file_open_error, the file name and "(symlink)".
    ASSERT_EQ(symlink("/nonexistent/x", file("site_201401.html").c_str()), 0);
    // capture_stderr wraps capture, so both the page and the error text are kept.
    std::string err = capture_stderr([&] { page = capture([] { write_top_section(report_kinds[kind_sites], h_array, false); }); });
    EXPECT_EQ(page.find("./site_201401.html"), std::string::npos);
    EXPECT_NE(page.find("</TABLE>\n<P>\n"), std::string::npos);
    EXPECT_EQ(err, S(con_file_open_error) + " site_201401.html (symlink)\n");
}

// The group has 9 hits and ranks first; the address ranks second. Shading without highlight
// colours the group's row but leaves its name plain.
TEST_F(TopTableTest, GroupRowsShadedAndBold) {
    site("Example Hosts", 9, 9, 1, 0, node_group);
    site("192.0.2.1", 1, 1, 1, 0);
    struct row {
        bool shading, highlight;
        const char* start;
        const char* name;
    };
    const row rows[] = {
        {true, true, "<TR BGCOLOR=\"#D0D0E0\">\n", "<STRONG>Example Hosts</STRONG>"},
        {false, false, "<TR>\n", "Example Hosts"},
        {true, false, "<TR BGCOLOR=\"#D0D0E0\">\n", "Example Hosts"},
    };
    for (const row& r : rows) {
        settings.GroupShading = r.shading;
        settings.GroupHighlight = r.highlight;
        sites_in(order_hits);
        std::string page = capture([] { write_top_section(report_kinds[kind_sites], h_array, false); });
        EXPECT_NE(page.find(S(r.start) + "<TD ALIGN=center><FONT SIZE=\"-1\"><B>1</B>"), std::string::npos)
            << r.shading << r.highlight;
        names cells = name_cells(page);
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells[0], r.name);
        EXPECT_EQ(cells[1], "192.0.2.1");
        // The address's row stays plain in every case, ranked 2.
        EXPECT_NE(page.find("<TR>\n<TD ALIGN=center><FONT SIZE=\"-1\"><B>2</B>"), std::string::npos);
    }
    // A group URL is never a link.
    settings.GroupHighlight = true;
    // GroupHighlight stays on, so the group URL's cell is STRONG text and nothing more.
    url("Images", 5, 0, node_group);
    urls_in(order_hits);
    EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_urls], u_array, false); })), (names{"<STRONG>Images</STRONG>"}));
}

// A URL links when it is a path of this server (after HostName) or a web
// address (as written); any other logged name is plain text, whatever it
// looks like. Every URL cell follows the same rules: the hits table and the
// entry and exit tables.
TEST_F(TopTableTest, UrlAndReferrerLinkRules) {
    // set is a captureless lambda converted to a function pointer; it changes settings for its own
    // row only.
    struct row {
        const char* what;
        void (*set)();
        const char* name;
        const char* cell;
    };
    // Cells escape & as &amp; in the address and in the text, as the path-naming-an-address row
    // shows. Scheme case does not matter for linking, and a javascript scheme never links.
    const row url_rows[] = {
        {"local, http", [] {}, "/a.html", "<A HREF=\"http://www.example.org/a.html\">/a.html</A>"},
        {"local, https", [] { settings.UseHTTPS = true; }, "/a.html",
         "<A HREF=\"https://www.example.org/a.html\">/a.html</A>"},
        {"full address", [] {}, "http://other.example/x", "<A HREF=\"http://other.example/x\">http://other.example/x</A>"},
        {"scheme in capitals", [] {}, "HTTPS://other.example/", "<A HREF=\"HTTPS://other.example/\">HTTPS://other.example/</A>"},
        {"ftp log, plain", [] { settings.LogType = log_ftp; }, "/pub/file.tgz", "/pub/file.tgz"},
        {"ftp log, full address", [] { settings.LogType = log_ftp; }, "ftp://h/f", "<A HREF=\"ftp://h/f\">ftp://h/f</A>"},
        {"script scheme is no link", [] {}, "javascript://x/%0aalert(1)", "javascript://x/%0aalert(1)"},
        // A path stays on this server even when an address follows in it.
        {"path naming an address", [] {}, "/frame.html?a=1&o=https://x.example",
         "<A HREF=\"http://www.example.org/frame.html?a=1&amp;o=https://x.example\">"
         "/frame.html?a=1&amp;o=https://x.example</A>"},
        {"path of two slashes naming an address", [] {}, "//evil.example/?r=http://x",
         "<A HREF=\"http://www.example.org//evil.example/?r=http://x\">//evil.example/?r=http://x</A>"},
        {"ftp log, path naming an address", [] { settings.LogType = log_ftp; }, "/pub/ftp://mirror",
         "/pub/ftp://mirror"},
        // Names that are no path: after "http://" + HostName each would name
        // another host (a proxy's CONNECT target, a host name suffix, user
        // information before "@").
        {"proxy CONNECT target", [] {}, "www.google.com:443", "www.google.com:443"},
        {"host suffix", [] {}, ".evil.example/q", ".evil.example/q"},
        {"user information", [] {}, "@evil.example/p", "@evil.example/p"},
        {"other scheme without //", [] {}, "mailto:a@b.example", "mailto:a@b.example"},
        {"backslash", [] {}, "\\evil.example/p", "\\evil.example/p"},
        // With an empty HostName, "http:///a.html" would be read as the host "a.html".
        {"empty HostName", [] { settings.HostName = ""; }, "/a.html", "/a.html"},
        {"empty HostName, full address", [] { settings.HostName = ""; }, "http://other.example/x",
         "<A HREF=\"http://other.example/x\">http://other.example/x</A>"},
    };
    // Each row starts from default settings with HostName restored and empty tables, then applies
    // its own change.
    for (const row& r : url_rows) {
        reset_settings();
        settings.HostName = "www.example.org";
        free_all_tables();
        r.set();
        // One entry and one exit put the URL in the entry and exit tables as well as the hits
        // table.
        url(r.name, 1, 0, node_normal, 1, 1);
        urls_in(order_hits);
        EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_urls], u_array, false); })), (names{r.cell})) << r.what;
        if (settings.LogType == log_ftp) continue;  // no entry or exit tables
        urls_in(order_entry);
        EXPECT_EQ(name_cells(capture([] { write_top_entry_exit(u_array, false); })), (names{r.cell})) << r.what;
        urls_in(order_exit);
        // The third argument true of write_top_entry_exit writes the exit table.
        EXPECT_EQ(name_cells(capture([] { write_top_entry_exit(u_array, true); })), (names{r.cell})) << r.what;
    }
    // Referrers link only with LinkReferrer set, always with rel="nofollow", and only when written
    // as a full http or ftp address; anything else stays text.
    const row ref_rows[] = {
        {"no LinkReferrer", [] {}, "http://r.example/p", "http://r.example/p"},
        {"LinkReferrer", [] { settings.LinkReferrer = true; }, "http://r.example/p",
         "<A HREF=\"http://r.example/p\" rel=\"nofollow\">http://r.example/p</A>"},
        {"LinkReferrer, ftp address", [] { settings.LinkReferrer = true; }, "ftp://r.example/",
         "<A HREF=\"ftp://r.example/\" rel=\"nofollow\">ftp://r.example/</A>"},
        {"LinkReferrer, no address", [] { settings.LinkReferrer = true; }, "- (Direct Request)", "- (Direct Request)"},
        {"LinkReferrer, script scheme", [] { settings.LinkReferrer = true; }, "javascript://%0Aalert(1)",
         "javascript://%0Aalert(1)"},
        // A referrer is linked only as the address it is, never relative to the report.
        {"LinkReferrer, path naming an address", [] { settings.LinkReferrer = true; }, "//evil.example/?r=http://x",
         "//evil.example/?r=http://x"},
        {"LinkReferrer, host and port", [] { settings.LinkReferrer = true; }, "evil.example:443", "evil.example:443"},
    };
    // Each row starts from defaults and empty tables; one referrer with one hit gives a single
    // name cell.
    for (const row& r : ref_rows) {
        reset_settings();
        free_all_tables();
        r.set();
        referrer(r.name, 1);
        ASSERT_EQ(fill_node_array(&r_array, &referrer_table), array_ok);
        sort_referrers(&r_array);
        EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_referrers], r_array, false); })), (names{r.cell})) << r.what;
    }
}

TEST_F(TopTableTest, ReferrerTableByteForByte) {
    // With TopReferrers 2, three referrers and AllReferrers, the table shows the group and the top
    // normal referrer, then adds the view-all link row.
    settings.LinkReferrer = true;
    settings.AllReferrers = true;
    settings.TopReferrers = 2;
    referrer("Search engines", 3, node_group);
    referrer("http://a.example/", 2);
    referrer("- (Direct Request)", 1);
    month_totals.total_hits = 8;
    // Set after the adds, total_referrers is the 2 that the header shows after top_of.
    month_totals.total_referrers = 2;
    ASSERT_EQ(fill_node_array(&r_array, &referrer_table), array_ok);
    sort_referrers(&r_array);
    const std::string spacer = "<TR><TH HEIGHT=4></TH></TR>\n";
    std::string e = "<A NAME=\"TOPREFS\"></A>\n<TABLE WIDTH=510 BORDER=2 CELLSPACING=1 CELLPADDING=1>\n" + spacer;
    e += S("<TR><TH BGCOLOR=\"#C0C0C0\" ALIGN=CENTER COLSPAN=4>") + top_first + " 2 " + top_of + " 2 " + top_referrers +
         "</TH></TR>\n" + spacer;
    e += S("<TR><TH BGCOLOR=\"#C0C0C0\" ALIGN=center><FONT SIZE=\"-1\">#</FONT></TH>\n"
           "<TH BGCOLOR=\"#00805c\" ALIGN=center COLSPAN=2><FONT SIZE=\"-1\">") +
         lbl_hits + "</FONT></TH>\n<TH BGCOLOR=\"#00e0ff\" ALIGN=center><FONT SIZE=\"-1\">" + lbl_referrer +
         "</FONT></TH></TR>\n" + spacer;
    // 3 of 8 hits and 2 of 8.
    e += "<TR BGCOLOR=\"#D0D0E0\">\n<TD ALIGN=center><FONT SIZE=\"-1\"><B>1</B></FONT></TD>\n"
         "<TD ALIGN=right><FONT SIZE=\"-1\"><B>3</B></FONT></TD>\n<TD ALIGN=right><FONT SIZE=\"-2\">37.50%</FONT></TD>\n"
         "<TD ALIGN=left NOWRAP><FONT SIZE=\"-1\"><STRONG>Search engines</STRONG></FONT></TD></TR>\n";
    e += "<TR>\n<TD ALIGN=center><FONT SIZE=\"-1\"><B>2</B></FONT></TD>\n"
         "<TD ALIGN=right><FONT SIZE=\"-1\"><B>2</B></FONT></TD>\n<TD ALIGN=right><FONT SIZE=\"-2\">25.00%</FONT></TD>\n"
         "<TD ALIGN=left NOWRAP><FONT SIZE=\"-1\"><A HREF=\"http://a.example/\" rel=\"nofollow\">http://a.example/</A>"
         "</FONT></TD></TR>\n";
    e += spacer;
    // The link row spans all four columns and names the view-all file after 2014/1.
    e += S("<TR BGCOLOR=\"#D0D0E0\"><TD COLSPAN=4 ALIGN=\"center\">\n<FONT SIZE=\"-1\"><A HREF=\"./ref_201401.html\">") +
         all_referrers + "</A></TD></TR>\n";
    e += "</TABLE>\n<P>\n";
    EXPECT_EQ(capture([] { write_top_section(report_kinds[kind_referrers], r_array, false); }), e);
    // The view-all page lists the group, an empty line, then both normal referrers.
    std::string all = contents("ref_201401.html");
    // The view-all page is preformatted text with no links; "- (Direct Request)", 1 of 8 = 12.50%,
    // appears there although the table cut it.
    EXPECT_NE(all.find("3         37.50%  Search engines\n\n"
                       "2         25.00%  http://a.example/\n"
                       "1         12.50%  - (Direct Request)\n</PRE>"),
              std::string::npos);
}

// Only normal URLs with at least one entry get rows: /none has no entries and /hidden is hidden,
// so 2 of 2 are shown.
TEST_F(TopTableTest, EntryPagesCountOnlyNormalUrlsWithEntries) {
    month_totals.total_hits = 20;
    url("/home", 10, 0, node_normal, 3, 0);
    url("/news", 6, 0, node_normal, 1, 0);
    url("/none", 4, 0, node_normal, 0, 0);
    url("/hidden", 4, 0, node_normal, 4, 0);
    set_kind(url_table, "/hidden", node_hidden);
    urls_in(order_entry);
    std::string page = capture([] { write_top_entry_exit(u_array, false); });
    EXPECT_EQ(page.rfind("<A NAME=\"TOPENTRY\"></A>\n", 0), 0u);
    EXPECT_NE(page.find(S(top_first) + " 2 " + top_of + " 2 " + top_entry), std::string::npos);
    // 3 of the 4 entries of normal URLs: 75.00%.
    EXPECT_NE(page.find("<TR>\n<TD ALIGN=center><FONT SIZE=\"-1\"><B>1</B></FONT></TD>\n"
                        "<TD ALIGN=right><FONT SIZE=\"-1\"><B>10</B></FONT></TD>\n"
                        "<TD ALIGN=right><FONT SIZE=\"-2\">50.00%</FONT></TD>\n"
                        "<TD ALIGN=right><FONT SIZE=\"-1\"><B>3</B></FONT></TD>\n"
                        "<TD ALIGN=right><FONT SIZE=\"-2\">75.00%</FONT></TD>\n"),
              std::string::npos);
    // Two rows: /home, then /news, by entries.
    EXPECT_EQ(name_cells(page).size(), 2u);
    // The entry table's head: #, then hits and visits over two columns each (count and share),
    // then the URL.
    EXPECT_NE(page.find(S("<TR><TH BGCOLOR=\"#C0C0C0\" ALIGN=center><FONT SIZE=\"-1\">#</FONT></TH>\n"
                          "<TH BGCOLOR=\"#00805c\" ALIGN=center COLSPAN=2><FONT SIZE=\"-1\">") +
                        lbl_hits + "</FONT></TH>\n<TH BGCOLOR=\"#ffff00\" ALIGN=center COLSPAN=2><FONT SIZE=\"-1\">" +
                        lbl_visits + "</FONT></TH>\n<TH BGCOLOR=\"#00e0ff\" ALIGN=center><FONT SIZE=\"-1\">" + lbl_url +
                        "</FONT></TH></TR>\n"),
              std::string::npos);
    // No exits at all: nothing, not even the anchor.
    urls_in(order_exit);
    EXPECT_EQ(capture([] { write_top_entry_exit(u_array, true); }), "");
}

// Search shares divide by the 4 hits of all search strings, not by the 1000 month hits.
TEST_F(TopTableTest, SearchSharesOfStringsOwnTotal) {
    month_totals.total_hits = 1000;
    search("cheap flights", 3);
    search("hotels", 1);
    ASSERT_EQ(fill_node_array(&s_array, &search_table), array_ok);
    sort_search(&s_array);
    std::string page = capture([] { write_top_section(report_kinds[kind_search], s_array, false); });
    // 3 of 4 is 75.00%; against total_hits it would be 0.30%.
    EXPECT_NE(page.find("<TR>\n<TD ALIGN=center><FONT SIZE=\"-1\"><B>1</B></FONT></TD>\n"
                        "<TD ALIGN=right><FONT SIZE=\"-1\"><B>3</B></FONT></TD>\n"
                        "<TD ALIGN=right><FONT SIZE=\"-2\">75.00%</FONT></TD>\n"
                        "<TD ALIGN=left NOWRAP><FONT SIZE=\"-1\">cheap flights</FONT></TD></TR>\n"),
              std::string::npos);
    EXPECT_NE(page.find(S(top_first) + " 2 " + top_of + " 2 " + top_search), std::string::npos);
}

// Every name cell escapes <, >, & and " from the log, in link addresses and text alike. An "&amp;"
// already in a name is escaped again to "&amp;amp;", and a group name is escaped inside its STRONG
// tags.
TEST_F(TopTableTest, LogTextIsEscapedInEveryTable) {
    settings.LinkReferrer = true;
    month_totals.total_hits = 5;
    url("/q\"><script>alert(1)</script>", 1, 0);
    referrer("http://evil.example/?q=<b>&x=\"y\"", 1);
    user("<img src=x onerror=alert(2)>", 1, 1, 1, 0);
    agent("Bot <i>&amp;", 1);
    search("<script>", 1);
    site("Group & <Co>", 1, 1, 1, 0, node_group);

    urls_in(order_hits);
    EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_urls], u_array, false); })),
              (names{"<A HREF=\"http://www.example.org/q&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">"
                     "/q&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</A>"}));
    // The table has a single referrer, so the array is written straight after filling, without a
    // sort.
    ASSERT_EQ(fill_node_array(&r_array, &referrer_table), array_ok);
    EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_referrers], r_array, false); })),
              (names{"<A HREF=\"http://evil.example/?q=&lt;b&gt;&amp;x=&quot;y&quot;\" rel=\"nofollow\">"
                     "http://evil.example/?q=&lt;b&gt;&amp;x=&quot;y&quot;</A>"}));
    ASSERT_EQ(fill_node_array(&i_array, &user_table), array_ok);
    EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_users], i_array, false); })), (names{"&lt;img src=x onerror=alert(2)&gt;"}));
    ASSERT_EQ(fill_node_array(&a_array, &agent_table), array_ok);
    EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_agents], a_array, false); })), (names{"Bot &lt;i&gt;&amp;amp;"}));
    ASSERT_EQ(fill_node_array(&s_array, &search_table), array_ok);
    EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_search], s_array, false); })), (names{"&lt;script&gt;"}));
    sites_in(order_hits);
    EXPECT_EQ(name_cells(capture([] { write_top_section(report_kinds[kind_sites], h_array, false); })), (names{"<STRONG>Group &amp; &lt;Co&gt;</STRONG>"}));
}

}  // namespace
}  // namespace report_test
