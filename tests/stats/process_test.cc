// Record processing: normalisation of the fields, host check, filters and
// counting.
#include "stats/process.h"

#include "stats/prefetch.h"
#include "stats/text.h"
#include "stats_fixture.h"

namespace {

// The defaults form a valid 200 GET of /index.html with 1000 bytes; each test changes only the
// fields it studies.
struct record {
    std::string host = "192.0.2.7";
    std::string request = "\"GET /index.html\"";
    int status = 200;
    uint64_t bytes = 1000;
    std::string referrer = "\"-\"";
    std::string agent = "\"Mozilla/5.0 (X11)\"";
    std::string user = "-";
};

void load(const record& r) {
    // Zeroing first keeps text from the previous record out of fields that the next one leaves
    // short.
    std::memset(&log_rec, 0, sizeof(log_rec));
    SET_FIELD(log_rec.host, r.host);
    SET_FIELD(log_rec.request, r.request);
    SET_FIELD(log_rec.referrer, r.referrer);
    SET_FIELD(log_rec.user_agent, r.agent);
    SET_FIELD(log_rec.user, r.user);
    log_rec.status = r.status;
    log_rec.bytes = r.bytes;
}

// Normalises log_rec and prints its notes, as counting it would.
void normalise() {
    prepare_notes notes;
    normalise_record(log_rec, &notes);
    // The notes are printed with the current records_read, which is why the long-field test sets
    // it to 7 and expects "[7]" in the warnings.
    print_prepare_notes(notes, run_state.records_read);
}

class processing : public stats_test {
protected:
    void SetUp() override {
        stats_test::SetUp();
        // The default search engines are needed for the search-words test, where a Google referrer
        // yields "blue whale".
        ASSERT_EQ(add_default_search_engines(), list_ok);
        // Day 5 and hour 13 fix the slots the tests read: daily arrays at index 4 and hourly
        // arrays at index 13.
        month_totals.day = 5;
        month_totals.hour = 13;
        run_state.record_timestamp = 1380000000;
    }
    // Prepares and counts r as the pipeline does without a resolver cache;
    // returns count_record's code.
    int count(const record& r, uint64_t time = 0) {
        load(r);
        // Each call counts as a new record; a time of 0 keeps the timestamp left by the previous
        // call.
        ++run_state.records_read;
        if (time) run_state.record_timestamp = time;
        prepare_notes notes;
        const prepared_fields fields = prepare_fields(log_rec, true, &notes);
        print_prepare_notes(notes, run_state.records_read);
        name_hashes hashes;
        // The names are hashed and their hashes applied to log_rec before count_record runs, in
        // the same order the pipeline uses.
        hash_record_names(log_rec, &hashes);
        use_name_hashes(hashes, log_rec);
        return count_record(log_rec, fields, true);
    }
    std::string normalised_url(const record& r) {
        load(r);
        normalise();
        return log_rec.request;
    }
};

// Rows show that "index.htm(l)" collapses to its directory, "./" segments and repeated slashes
// vanish, and the status decides what happens to a URL without a leading "/": it becomes "/" for
// 200 and 304, "/INVALID-URL" for 403, and is kept for 404.
TEST_F(processing, request_to_url) {
    struct row {
        const char* request;
        int status;
        bool normalize, strip_cgi;
        const char* url;
    } rows[] = {
        {"\"GET /index.htm\"", 200, true, true, "/"},
        {"\"GET /a.htm\"", 200, true, true, "/a.htm"},
        {"\"-\"", 200, true, true, "/INVALID-URL"},
        {"\"GET ///a.html\"", 200, true, true, "/a.html"},
        {"\"GET   /a.html\"", 200, true, true, "/a.html"},
        {"\"GET /a.cgi?x=1\"", 200, true, true, "/a.cgi"},
        {"\"GET /a.cgi?x=1\"", 200, true, false, "/a.cgi?x=1"},
        {"\"GET /a.cgi?x=1#top\"", 200, true, false, "/a.cgi?x=1"},
        {"\"GET /a%2525b\"", 200, true, false, "/a"},  // "%" left after decoding ends the URL
        {"\"GET /a.html?\"", 200, true, false, "/a.html"},
        {"\"GET /\"", 200, true, true, "/"},
        {"\"GET \"", 200, true, true, "/"},
        {"\"GET <x>\"", 200, false, true, "/"},
        {"", 200, false, true, "/"},
        {"\"GET http://example.com/x/./y.html\"", 200, true, true, "/x/y.html"},
        {"\"GET http://example.com\"", 200, true, true, "/example.com"},
        {"\"GET /a/././b/./c.html\"", 200, true, true, "/a/b/c.html"},
        {"\"GET x.html\"", 200, true, true, "/"},
        {"\"GET x.html\"", 304, true, true, "/"},
        {"\"GET x.html\"", 403, true, true, "/INVALID-URL"},
        {"\"GET x.html\"", 404, true, true, "x.html"},
        {"\"GET HTTP://Example.com/A\"", 200, false, true, "http://Example.com/A"},
        {"\"GET /dir/index.html\"", 200, true, true, "/dir/"},
        {"\"GET /dir/myindex.html\"", 200, true, true, "/dir/myindex.html"},
        {"\"GET /dir/index.html?x=1\"", 200, true, false, "/dir/?x=1"},
        {"\"GET /dir/index.html?x=1\"", 200, true, true, "/dir/"},
        {"\"GET index.html\"", 200, false, true, "index.html"},  // an alias at the very start stays
    };
    for (const row& r : rows) {
        // Both switches are set on every row, so no row depends on the one before it.
        settings.NormalizeURL = r.normalize;
        settings.StripCGI = r.strip_cgi;
        record rec;
        rec.request = r.request;
        rec.status = r.status;
        EXPECT_EQ(normalised_url(rec), r.url) << r.request << " status " << r.status;
    }
}

// The scheme and host are lowercased while the path keeps its case, a query (including a decoded
// one) moves to search_words, an empty or bare-quote referrer becomes "-", and an ftp referrer is
// left uncased.
TEST_F(processing, referrer_and_search_words) {
    struct row {
        const char* raw;
        const char* referrer;
        const char* search_words;
    } rows[] = {
        {"\"-\"", "-", ""},
        {"\"\"", "-", ""},
        {"\"", "-", ""},  // only a quote
        {"", "-", ""},
        {"\"http://WWW.Example.COM/Path/X.html?q=a+b\"", "http://www.example.com/Path/X.html", "?q=a+b"},
        {"\"HTTP://Example.COM\"", "http://example.com", ""},
        {"\"http://a.example/x<script>\"", "http://a.example/x", ""},
        {"\"http://a.example/%3Fq%3Dy\"", "http://a.example/", "?q=y"},
        {"\"http://a.example/x%", "http://a.example/x", ""},  // "%" at the end, no closing quote
        {"\"ftp://A.example/\"", "ftp://A.example/", ""},
    };
    for (const row& r : rows) {
        record rec;
        rec.referrer = r.raw;
        load(rec);
        normalise();
        EXPECT_STREQ(log_rec.referrer, r.referrer) << r.raw;
        EXPECT_STREQ(log_rec.search_words, r.search_words) << r.raw;
    }
}

// Quotes and parentheses are stripped, the agent is cut at "<" or a tab, an empty user becomes
// "-", and in the user "%41" decodes to "A" while the decoded newline becomes "_".
TEST_F(processing, agent_and_user_clean_up) {
    struct row {
        const char* agent;
        const char* user;
        const char* clean_agent;
        const char* clean_user;
    } rows[] = {
        {"\"Mozilla/5.0 (X11)\"", "alice", "Mozilla/5.0 (X11)", "alice"},
        {"()", "", "", "-"},
        {"(", "\"bob\"", "", "-"},
        {"\"a<b>\"", "al\"ice", "a", "al"},
        {"\"tab\there\"", "a%41%0a", "tab", "aA_"},
        {"", "x%", "", "x%"},
    };
    for (const row& r : rows) {
        record rec;
        rec.agent = r.agent;
        rec.user = r.user;
        load(rec);
        normalise();
        EXPECT_STREQ(log_rec.user_agent, r.clean_agent) << r.agent;
        EXPECT_STREQ(log_rec.user, r.clean_user) << r.user;
    }
}

TEST_F(processing, long_fields_are_cut_with_the_record_number) {
    const std::string ref_warning = "Warning: Truncating oversized referrer field [7]\n";
    const std::string url_warning = "Warning: Truncating oversized request field [7]\n";
    struct row {
        std::size_t url_len, ref_len;  // characters after normalisation
        std::string messages;
    } rows[] = {
        {511, 255, ""},
        {511, 256, ref_warning},
        {512, 255, url_warning},
        {700, 600, ref_warning + url_warning},
    };
    for (const row& r : rows) {
        record rec;
        rec.request = "\"GET /" + std::string(r.url_len - 1, 'u') + "\"";
        rec.referrer = "\"http://" + std::string(r.ref_len - 7, 'r') + "\"";
        load(rec);
        run_state.records_read = 7;
        testing::internal::CaptureStderr();
        normalise();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.messages) << r.url_len << " " << r.ref_len;
        // Requests keep at most 511 characters and referrers 255; reaching either limit exactly
        // gives no warning, while one more character warns.
        EXPECT_EQ(std::strlen(log_rec.request), 511u - (r.url_len < 511 ? 511 - r.url_len : 0));
        EXPECT_EQ(std::strlen(log_rec.referrer), 255u);
    }
}

TEST_F(processing, host_check) {
    struct row {
        const char* host;
        const char* checked;
    } rows[] = {
        {"www.example.com", "www.example.com"},
        {"Upper.Example.COM", "upper.example.com"},
        {"a_b.example.com", "a_b.example.com"},
        {"a.b_c.example.com", "Invalid"},
        {"-bad.example.com", "Invalid"},
        {"bad.example.com.", "Invalid"},
        {"bad host", "Invalid"},
        {"", "Invalid"},
        {"::1", "::1"},
        {"\xe9t\xe9.example", "Invalid"},
        {"192.0.2.7", "192.0.2.7"},
    };
    for (const row& r : rows) {
        record rec;
        rec.host = r.host;
        // The host check replaces the host in place: valid names are lowercased, and a bad label,
        // a trailing dot, a blank, an empty host or non-ASCII bytes give "Invalid".
        count(rec);
        EXPECT_STREQ(log_rec.host, r.checked) << r.host;
    }
}

TEST_F(processing, include_beats_ignore) {
    append_nlist("*.example.com", &settings.IgnoreSite);
    append_nlist("/keep*", &settings.IncludeURL);
    record keep, drop, other;
    keep.host = drop.host = "www.example.com";
    keep.request = "\"GET /keep.html\"";
    drop.request = "\"GET /drop.html\"";
    other.host = "www.example.org";
    // "/keep.html" matches IncludeURL, so it is counted although its site matches IgnoreSite.
    EXPECT_EQ(count(keep), record_counted);
    EXPECT_EQ(count(drop), record_ignored);
    EXPECT_EQ(count(other), record_counted);
    // The ignored record adds no hit and no URL node.
    EXPECT_EQ(month_totals.total_hits, 2u);
    EXPECT_EQ(walk(url_table).size(), 2u);
    EXPECT_EQ(node_named(url_table, "/drop.html"), nullptr);
    EXPECT_EQ(month_totals.response_counts[response_index(200)], 2u);

    // The agent test runs on the text left after the quotes are removed, so "Wget*" matches as a
    // prefix.
    append_nlist("Wget*", &settings.IgnoreAgent);
    other.agent = "\"Wget/1.12\"";
    EXPECT_EQ(count(other), record_ignored);
}

// 200 adds to the month's files and the site's files, 206 only to the site's, 304 to neither,
// while all three reach the URL and user tables; 404 and 999 only add a response count and a
// referrer.
TEST_F(processing, status_decides_tables_and_files) {
    struct row {
        int status;
        uint64_t total_files, site_files, url_hits, users, response_count;
    } rows[] = {
        {200, 1, 1, 1, 1, 1},
        {206, 0, 1, 1, 1, 1},
        {304, 0, 0, 1, 1, 1},
        {404, 0, 0, 0, 0, 1},
        {999, 0, 0, 0, 0, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        // Tables and totals are cleared for each row, and day and hour are set again because the
        // totals reset wipes them.
        free_all_tables();
        month_totals = month_totals_rec{};
        month_totals.day = 5;
        month_totals.hour = 13;
        record rec;
        rec.status = r.status;
        rec.user = "alice";
        rec.referrer = "\"http://ref.example/\"";
        ASSERT_EQ(count(rec), record_counted);
        EXPECT_EQ(month_totals.total_hits, 1u);
        EXPECT_EQ(month_totals.total_bytes, 1000.0);
        EXPECT_EQ(month_totals.total_files, r.total_files);
        EXPECT_EQ(month_totals.daily_files[4], r.total_files);
        EXPECT_EQ(month_totals.hourly_files[13], r.total_files);
        ASSERT_NE(node_named(site_table, "192.0.2.7"), nullptr);
        EXPECT_EQ(node_named(site_table, "192.0.2.7")->files, r.site_files);
        EXPECT_EQ(node_named(daily_site_table, "192.0.2.7")->files, r.site_files);
        EXPECT_EQ(walk(url_table).size(), r.url_hits);
        EXPECT_EQ(walk(user_table).size(), r.users);
        EXPECT_EQ(month_totals.total_users, r.users);
        EXPECT_EQ(walk(referrer_table), std::vector<std::string>{"http://ref.example/"});
        EXPECT_EQ(month_totals.response_counts[response_index(r.status)], r.response_count);
    }
    // An unknown status such as 999 is counted in slot 0.
    EXPECT_EQ(response_index(999), 0);
}

// Three records give three hits of 1000 bytes but two pages, since the .gif is not a page.
TEST_F(processing, totals_pages_and_search_strings) {
    record page, image;
    page.request = "\"GET /a.html\"";
    page.referrer = "\"http://www.google.com/search?hl=en&q=blue++whale\"";
    image.request = "\"GET /a.gif\"";
    image.referrer = page.referrer;
    count(page);
    count(image);
    count(page);
    const month_totals_rec& m = month_totals;
    EXPECT_EQ(m.total_hits, 3u);
    EXPECT_EQ(m.cur_hour_hits, 3u);
    EXPECT_EQ(m.daily_hits[4], 3u);
    EXPECT_EQ(m.hourly_hits[13], 3u);
    EXPECT_EQ(m.daily_bytes[4], 3000.0);
    EXPECT_EQ(m.hourly_bytes[13], 3000.0);
    EXPECT_EQ(m.total_pages, 2u);
    EXPECT_EQ(m.daily_pages[4], 2u);
    EXPECT_EQ(m.hourly_pages[13], 2u);
    EXPECT_EQ(m.total_sites, 1u);
    EXPECT_EQ(m.cur_day_sites, 1u);
    EXPECT_EQ(m.total_urls, 2u);
    EXPECT_EQ(m.total_referrers, 1u);
    EXPECT_EQ(m.total_agents, 1u);
    // "blue++whale" becomes "blue whale", and the search string counts only for the two page
    // records.
    ASSERT_EQ(walk(search_table), std::vector<std::string>{"blue whale"});
    EXPECT_EQ(node_named(search_table, "blue whale")->hits, 2u);  // pages only
    EXPECT_EQ(walk(referrer_table), std::vector<std::string>{"http://www.google.com/search"});

    // With TopSearch at 0, a further page adds nothing to the search string.
    settings.TopSearch = 0;
    count(page);
    EXPECT_EQ(node_named(search_table, "blue whale")->hits, 2u);
}

// With the tops at 0 the plain entries are neither stored nor totalled, yet the group entries are
// still created and counted.
TEST_F(processing, top_zero_skips_the_table_but_not_the_groups) {
    settings.TopReferrers = 0;
    settings.TopAgents = 0;
    append_glist("*.example  Example", &settings.GroupReferrer);
    append_glist("Mozilla*  Browsers", &settings.GroupAgent);
    record rec;
    rec.referrer = "\"http://ref.example\"";
    count(rec);
    EXPECT_EQ(walk(referrer_table), std::vector<std::string>{"Example"});
    EXPECT_EQ(node_named(referrer_table, "Example", true)->hits, 1u);
    EXPECT_EQ(walk(agent_table), std::vector<std::string>{"Browsers"});
    EXPECT_EQ(month_totals.total_referrers, 0u);
    EXPECT_EQ(month_totals.total_agents, 0u);
}

// Status 404 still reaches every group; the site group gets a hit but no file, and the URL group
// adds nothing to total_urls.
TEST_F(processing, groups_of_every_kind) {
    append_glist("/docs/*  Docs", &settings.GroupURL);
    append_glist("alice  Staff", &settings.GroupUser);
    append_glist("*.example.net  Net", &settings.GroupSite);
    record rec;
    rec.host = "www.example.net";
    rec.request = "\"GET /docs/a.html\"";
    rec.user = "alice";
    rec.status = 404;  // groups count whatever the status
    count(rec);
    ASSERT_NE(node_named(url_table, "Docs", true), nullptr);
    EXPECT_EQ(node_named(url_table, "Docs", true)->bytes, 1000.0);
    EXPECT_EQ(node_named(user_table, "Staff", true)->hits, 1u);
    EXPECT_EQ(node_named(site_table, "Net", true)->hits, 1u);
    EXPECT_EQ(node_named(site_table, "Net", true)->files, 0u);
    EXPECT_EQ(month_totals.total_urls, 0u);
    EXPECT_EQ(month_totals.total_sites, 1u);
}

TEST_F(processing, last_page_is_the_newest_url_node_of_the_name) {
    // A URL group named like the URL itself: the group node is newer, so it
    // heads the bucket and becomes the last page of the site group added
    // after it, while the site added before it still points at the URL.
    append_glist("/a.html  /a.html", &settings.GroupURL);
    append_glist("*.example  Example", &settings.GroupSite);
    record rec;
    rec.host = "www.example";
    rec.request = "\"GET /a.html\"";
    count(rec);
    const unode* plain = node_named(url_table, "/a.html");
    const unode* group = node_named(url_table, "/a.html", true);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(node_named(site_table, "www.example")->last_page, plain->name);
    EXPECT_EQ(node_named(site_table, "Example", true)->last_page, group->name);
    // Entries go to the plain URL node only.
    EXPECT_EQ(plain->entries, 1u);
    EXPECT_EQ(group->entries, 0u);
}

TEST_F(processing, domain_groups) {
    // With GroupDomains at 2 the group keeps the last three labels, so "a.b.c.d.e" groups as
    // "c.d.e"; numeric IPv4 and IPv6 hosts get no group, leaving only the site node.
    settings.GroupDomains = 2;
    struct row {
        const char* host;
        const char* group;  // nullptr: none
    } rows[] = {
        {"a.b.c.d.e", "c.d.e"},
        {"b.c.d", "b.c.d"},  // fewer than three dots: itself
        {"x.c.d.e", "c.d.e"},
        {"192.0.2.7", nullptr},
        {"2001:db8::1", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.host);
        free_all_tables();
        record rec;
        rec.host = r.host;
        count(rec);
        if (r.group == nullptr) {
            EXPECT_EQ(site_table.count, 1u);
        } else {
            ASSERT_NE(node_named(site_table, r.group, true), nullptr);
            EXPECT_EQ(site_table.count, 2u);
        }
    }
}

TEST_F(processing, domain_groups_leave_entry_and_exit_pages_alone) {
    settings.GroupDomains = 1;
    const uint64_t t = 1380000000;
    record one, two;
    one.host = "www.example.com";
    two.host = "ftp.example.com";
    one.request = two.request = "\"GET /start.html\"";
    count(one, t);
    count(two, t + 10);
    one.request = two.request = "\"GET /end.html\"";
    // The 3000-second gap starts a new visit; the visit ends are checked only after close_visits
    // runs.
    count(one, t + 3000);  // a new visit for both sites and for their group
    count(two, t + 3010);
    const hnode* group = node_named(site_table, "example.com", true);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->visits, 2u);
    EXPECT_EQ(group->hits, 4u);
    // Each page is an entry or exit once per real site, so the group adds none: two each.
    EXPECT_EQ(node_named(url_table, "/start.html")->entries, 2u);
    EXPECT_EQ(node_named(url_table, "/start.html")->exits, 2u);
    EXPECT_EQ(node_named(url_table, "/end.html")->entries, 2u);
    close_visits(t + 3010 + 1800);
    EXPECT_EQ(node_named(url_table, "/end.html")->exits, 2u);
    // Two sites with two visits each give 4; the group's two visits are not summed, and the group
    // is not counted as a site either.
    EXPECT_EQ(sum_visits(&site_table), 4u);
    EXPECT_EQ(month_totals.total_sites, 2u);
}

// The same 400 records counted twice must walk each table in the same order: 37 distinct hosts and
// 53 URLs, with the timestamps spaced 97 seconds apart.
TEST_F(processing, same_log_walks_the_same_way_twice) {
    auto run = [this] {
        free_all_tables();
        for (int i = 0; i < 400; ++i) {
            record r;
            r.host = "h" + std::to_string(i % 37) + ".example.org";
            r.request = "\"GET /p" + std::to_string(i % 53) + ".html\"";
            r.referrer = "\"http://r" + std::to_string(i % 11) + ".example/\"";
            count(r, 1380000000 + uint64_t(i) * 97);
        }
        return std::vector<std::vector<std::string>>{walk(site_table), walk(url_table), walk(referrer_table)};
    };
    const auto first = run();
    EXPECT_EQ(run(), first);
    EXPECT_EQ(first[0].size(), 37u);
    EXPECT_EQ(first[1].size(), 53u);
}

}  // namespace
