// View-all pages and tab-separated dumps.
#include "report/dump.h"
#include "report/month_report.h"
#include "report/top_tables.h"
#include "report/view_all.h"

#include "report_fixture.h"

namespace report_test {
namespace {

using testing_support::file_exists;

// The block between "<PRE>\n" and "</PRE>" of a view-all page.
std::string pre_block(const std::string& page) {
    // The page's block is found by the exact opening and closing markup around it; if either is
    // missing, a marker string comes back instead of throwing, so a failed EXPECT_EQ prints
    // something readable.
    size_t start = page.find("<FONT SIZE=\"-1\"></CENTER><PRE>\n");
    size_t end = page.find("</PRE></FONT>\n");
    if (start == std::string::npos || end == std::string::npos) return "(no block)";
    // The start is moved past the opening marker so the block begins at the header line; the
    // closing marker is not included.
    start += strlen("<FONT SIZE=\"-1\"></CENTER><PRE>\n");
    return page.substr(start, end - start);
}

class ViewAllTest : public ReportTest {
  protected:
    // Every node array a test may fill is released here, before the base fixture's own teardown
    // runs.
    void TearDown() override {
        free_node_array(&u_array);
        free_node_array(&h_array);
        free_node_array(&r_array);
        free_node_array(&a_array);
        free_node_array(&s_array);
        free_node_array(&i_array);
        ReportTest::TearDown();
    }
    // Two groups and five sites; in hits order: Group A, s1, Group B, s2..s5.
    void seven_sites() {
        // These totals are the denominators for the shares in the expected lines below, so
        // changing them changes every percentage.
        month_totals_rec& m = month_totals;
        m.total_hits = 100, m.total_files = 50, m.total_bytes = 10240, m.total_visits = 20;
        site("Group A", 30, 10, 5, 4096, node_group);
        site("Group B", 20, 10, 4, 2048, node_group);
        site("s1.example", 25, 15, 4, 2048);
        site("s2.example", 10, 5, 2, 1024);
        site("s3.example", 8, 4, 2, 512);
        site("s4.example", 5, 3, 1, 0);
        site("s5.example", 2, 1, 1, 0);
        // Site arguments are name, hits, files, visits, bytes and kind, as the expected lines
        // confirm: Group A's 30 hits, 10 files, 4096 bytes and 5 visits appear as 30, 10, 4 KB and
        // 5.
        ASSERT_EQ(fill_node_array(&h_array, &site_table), array_ok);
        sort_sites(&h_array, order_hits);
    }
};


// Builds the header of a four-count page: each count label right-aligned in a 12-wide field, then
// the name label chosen by the caller.
std::string wide_header(const char* last) {
    char buf[512];
    snprintf(buf, sizeof buf, " %12s      %12s      %12s      %12s      %s\n", lbl_hits, lbl_files, lbl_kbytes,
             lbl_visits, last);
    return buf;
}
// There is one dash group for each column plus the name column, followed by an empty line before
// the first entry.
const char wide_rule[] =
    "----------------  ----------------  ----------------  ----------------  --------------------\n\n";

// hits  share   files  share   KB  share   visits  share  name (worked by hand)
const char line_group_a[] = "30        30.00%        10  20.00%         4  40.00%         5  25.00%  Group A\n";
const char line_group_b[] = "20        20.00%        10  20.00%         2  20.00%         4  20.00%  Group B\n";
const char line_s1[] = "25        25.00%        15  30.00%         2  20.00%         4  20.00%  s1.example\n";
const char line_s2[] = "10        10.00%         5  10.00%         1  10.00%         2  10.00%  s2.example\n";
// Worked example: 512 bytes prints as 0 KB, yet its share is 5.00% because the share is taken from
// bytes, 512 of 10240, not from the rounded KB.
const char line_s3[] = "8          8.00%         4   8.00%         0   5.00%         2  10.00%  s3.example\n";
const char line_s4[] = "5          5.00%         3   6.00%         0   0.00%         1   5.00%  s4.example\n";
const char line_s5[] = "2          2.00%         1   2.00%         0   0.00%         1   5.00%  s5.example\n";

TEST_F(ViewAllTest, GroupsFirstThenOneEmptyLineThenSites) {
    seven_sites();
    // The counts 5 and 2 match the five sites and two groups; groups come before sites even though
    // s1's 25 hits outrank Group B's 20.
    ASSERT_TRUE(write_view_all(report_kinds[kind_sites], h_array, visible_entries{5, 2}));
    std::string page = contents("site_201401.html");
    EXPECT_EQ(pre_block(page), wide_header(lbl_hostname) + wide_rule + line_group_a + line_group_b + "\n" + line_s1 +
                                   line_s2 + line_s3 + line_s4 + line_s5);
    EXPECT_NE(page.find(S(" <TITLE>") + rpt_default_title + " www.example.org - " + month_full[0] + " 2014 - " +
                        lbl_sites + "</TITLE>\n"),
              std::string::npos);
    // The 17 characters are exactly the closing tail, so the page must end with it and nothing
    // after.
    EXPECT_EQ(page.substr(page.size() - 17), "\n</BODY>\n</HTML>\n");
}

TEST_F(ViewAllTest, HideAllSitesKeepsOnlyGroupsOnSitePage) {
    seven_sites();
    // With all sites hidden, both group lines and the empty line that separates groups from sites
    // still appear, but no site line does.
    settings.HideAllSites = true;
    ASSERT_TRUE(write_view_all(report_kinds[kind_sites], h_array, visible_entries{5, 2}));
    EXPECT_EQ(pre_block(contents("site_201401.html")),
              wide_header(lbl_hostname) + wide_rule + line_group_a + line_group_b + "\n");
    // The user page is not affected.
    month_totals.total_hits = 100, month_totals.total_files = 50, month_totals.total_bytes = 10240;
    month_totals.total_visits = 20;
    user("alice", 25, 15, 4, 2048);
    ASSERT_EQ(fill_node_array(&i_array, &user_table), array_ok);
    ASSERT_TRUE(write_view_all(report_kinds[kind_users], i_array, visible_entries{1, 0}));
    EXPECT_EQ(pre_block(contents("user_201401.html")),
              wide_header(lbl_username) + wide_rule +
                  "25        25.00%        15  30.00%         2  20.00%         4  20.00%  alice\n");
}

// No groups here, so the rule is followed directly by the first URL line with no separating empty
// line.
TEST_F(ViewAllTest, NoGroupsNoEmptyLine) {
    month_totals.total_hits = 4, month_totals.total_bytes = 2048;
    url("/x", 3, 2048);
    url("/y", 1, 0);
    ASSERT_EQ(fill_node_array(&u_array, &url_table), array_ok);
    sort_urls(&u_array, order_hits);
    ASSERT_TRUE(write_view_all(report_kinds[kind_urls], u_array, visible_entries{2, 0}));
    char header[256];
    // A URL page has only hits and KB columns: 3 of 4 hits is 75.00%, and 2048 of 2048 bytes is
    // 100.00%.
    snprintf(header, sizeof header, " %12s      %12s      %s\n", lbl_hits, lbl_kbytes, lbl_url);
    EXPECT_EQ(pre_block(contents("url_201401.html")),
              S(header) + "----------------  ----------------  --------------------\n\n" +
                  "3         75.00%         2 100.00%  /x\n"
                  "1         25.00%         0   0.00%  /y\n");
}

// Shares on the search page use the strings' own hit total, 3 + 1 = 4, so "cheap flights" shows
// 75.00% even though total_hits is 1000.
TEST_F(ViewAllTest, SearchPageSharesOfStringsOwnTotal) {
    month_totals.total_hits = 1000;  // not the base of these shares
    search("cheap flights", 3);
    search("<b>hotels</b>", 1);
    ASSERT_EQ(fill_node_array(&s_array, &search_table), array_ok);
    sort_search(&s_array);
    ASSERT_TRUE(write_view_all(report_kinds[kind_search], s_array, visible_entries{2, 0}));
    char header[256];
    snprintf(header, sizeof header, " %12s      %s\n", lbl_hits, lbl_search);
    EXPECT_EQ(pre_block(contents("search_201401.html")),
              S(header) + "----------------  ----------------------\n\n" +
                  "3         75.00%  cheap flights\n"
                  "1         25.00%  &lt;b&gt;hotels&lt;/b&gt;\n");
    // No strings: nothing written.
    ASSERT_EQ(unlink(file("search_201401.html").c_str()), 0);
    EXPECT_FALSE(write_view_all(report_kinds[kind_search], s_array, visible_entries{0, 0}));
    EXPECT_FALSE(file_exists(file("search_201401.html")));
}

TEST_F(ViewAllTest, NamesFromTheLogAreEscapedOnEveryPage) {
    // The raw name holds every character the pages must escape: angle brackets, an ampersand and
    // double quotes.
    static const char raw[] = "<b>&\"x\"</b>";
    struct row {
        const char* page;
        bool (*fill_and_write)();
    };
    // The lambdas capture nothing, so each one converts to the plain function pointer the row
    // holds.
    const row rows[] = {
        {"site_201401.html",
         [] {
             site(raw, 1, 1, 1, 0);
             return fill_node_array(&h_array, &site_table) == array_ok && write_view_all(report_kinds[kind_sites], h_array, visible_entries{1, 0});
         }},
        {"url_201401.html",
         [] {
             url(raw, 1, 0);
             return fill_node_array(&u_array, &url_table) == array_ok && write_view_all(report_kinds[kind_urls], u_array, visible_entries{1, 0});
         }},
        {"ref_201401.html",
         [] {
             referrer(raw, 1, node_group);
             // The referrer is added as a group, so its count goes in the second field of
             // visible_entries.
             return fill_node_array(&r_array, &referrer_table) == array_ok && write_view_all(report_kinds[kind_referrers], r_array, visible_entries{0, 1});
         }},
        {"agent_201401.html",
         [] {
             agent(raw, 1);
             return fill_node_array(&a_array, &agent_table) == array_ok && write_view_all(report_kinds[kind_agents], a_array, visible_entries{1, 0});
         }},
        {"user_201401.html",
         [] {
             user(raw, 1, 1, 1, 0);
             return fill_node_array(&i_array, &user_table) == array_ok && write_view_all(report_kinds[kind_users], i_array, visible_entries{1, 0});
         }},
    };
    for (const row& r : rows) {
        ASSERT_TRUE(r.fill_and_write()) << r.page;
        std::string block = pre_block(contents(r.page));
        // The escaped name must follow the two-space separator and end its line on every page
        // kind.
        EXPECT_NE(block.find("  &lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;\n"), std::string::npos) << r.page << "\n" << block;
        EXPECT_EQ(block.find("<b>"), std::string::npos) << r.page;
    }
}

TEST_F(ViewAllTest, UnopenablePageAnswersFalse) {
    seven_sites();
    // A symlink at the page's path makes the open fail; the error line names the file and adds
    // "(symlink)".
    ASSERT_EQ(symlink("/tmp", file("site_201401.html").c_str()), 0);
    // The flag starts true so that false afterwards can only come from write_view_all's result.
    bool written = true;
    std::string err = capture_stderr([&] { written = write_view_all(report_kinds[kind_sites], h_array, visible_entries{5, 2}); });
    EXPECT_FALSE(written);
    EXPECT_EQ(err, S(con_file_open_error) + " site_201401.html (symlink)\n");
}

// Dumps, through the monthly page so that the pipeline decides when they are written.
TEST_F(ViewAllTest, DumpListsHiddenSitesButNoPageDoes) {
    settings.DailyGraph = settings.HourlyGraph = false;
    // TopSites is 0, so the dump is checked when no hits-order table is drawn on the monthly page.
    settings.TopSites = 0;  // dump without a hits-order table
    settings.TopKSites = 10;
    settings.AllSites = true;
    settings.DumpSites = true;
    month_totals.total_hits = 10;
    site("Group A", 6, 6, 1, 1024, node_group);
    site("shown.example", 4, 3, 2, 1536);
    site("hidden.example", 5, 5, 1, 512);
    // This site is marked hidden only after the three sites have been added.
    set_kind(site_table, "hidden.example", node_hidden);
    write_month_report();
    // The dump lists the hidden site and orders by hits, 5 before 4, but leaves out the group;
    // 1536 bytes shows as 2 KB and 512 as 0.
    EXPECT_EQ(contents("site_201401.tab"), "5\t5\t0\t1\thidden.example\n4\t3\t2\t2\tshown.example\n");
    std::string page = contents("usage_201401.html");
    EXPECT_NE(page.find("shown.example"), std::string::npos);
    EXPECT_EQ(page.find("hidden.example"), std::string::npos);
    EXPECT_EQ(contents("site_201401.html").find("hidden.example"), std::string::npos);
    EXPECT_NE(contents("site_201401.html").find("shown.example"), std::string::npos);
}

TEST_F(ViewAllTest, DumpHeaderAndRawNames) {
    // Only a group exists, so the dump holds just the label header line and no data lines.
    settings.DumpHeader = true;
    site("Group A", 6, 6, 1, 1024, node_group);
    ASSERT_EQ(fill_node_array(&h_array, &site_table), array_ok);
    write_dump(report_kinds[kind_sites], h_array);
    EXPECT_EQ(contents("site_201401.tab"), S(lbl_hits) + "\t" + lbl_files + "\t" + lbl_kbytes + "\t" + lbl_visits +
                                               "\t" + lbl_hostname + "\n");

    // Names go out byte for byte: no escaping, a tab stays a tab.
    url("/a<b>&\"c\"", 2, 1536);
    url("/tab\there", 1, 0);
    ASSERT_EQ(fill_node_array(&u_array, &url_table), array_ok);
    sort_urls(&u_array, order_hits);
    // The extension setting changes only the file's suffix; the name stem stays the same.
    settings.DumpExtension = "txt";
    write_dump(report_kinds[kind_urls], u_array);
    // The URL with a tab keeps its raw tab inside the name field, so that line has one more
    // tab-separated field.
    EXPECT_EQ(contents("url_201401.txt"),
              S(lbl_hits) + "\t" + lbl_kbytes + "\t" + lbl_url + "\n2\t2\t/a<b>&\"c\"\n1\t0\t/tab\there\n");
}

TEST_F(ViewAllTest, DumpIntoMissingDirectoryFails) {
    // A dump path that does not exist is not created: the error line ends with "!" and no
    // directory appears.
    settings.DumpPath = "no-such-dir";
    search("x", 1);
    ASSERT_EQ(fill_node_array(&s_array, &search_table), array_ok);
    std::string err = capture_stderr([] { write_dump(report_kinds[kind_search], s_array); });
    EXPECT_EQ(err, S(con_file_open_error) + " no-such-dir/search_201401.tab!\n");
    EXPECT_FALSE(file_exists(file("no-such-dir")));

    // Once the directory exists, the same dump call writes into it.
    ASSERT_EQ(mkdir(file("dumps").c_str(), 0755), 0);
    settings.DumpPath = "dumps";
    write_dump(report_kinds[kind_search], s_array);
    EXPECT_EQ(contents("dumps/search_201401.tab"), "1\tx\n");
}

}  // namespace
}  // namespace report_test
