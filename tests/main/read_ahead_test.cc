// The two-thread pass against the one-thread pass over a log longer than the
// ring, and the record packing on its own.
#include "main/read_ahead.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input/log_reader.h"
#include "main/month_cycle.h"
#include "main/pipeline.h"
#include "main/start_up.h"
#include "run/console.h"
#include "run/month.h"
#include "run/settings.h"
#include "stats/tables.h"
#include "test_support.h"

namespace {

using testing_support::scratch_dir;
using testing_support::write_file;

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override {
        month_close_action = finish_closed_month;
        free_all_tables();
    }
    static void fresh() {
        reset_settings();
        settings.Verbosity = verbosity_silent;
        complete_settings();  // page types and the default search engines
        free_all_tables();
        std::memset(&month_totals, 0, sizeof month_totals);
        std::memset(&run_state, 0, sizeof run_state);
        month_close_action = [] {};  // one month only: nothing may close it
    }
};

// What a pass leaves: the run's counters, the month and the tables' sizes.
struct pass_result {
    run_state_rec run;
    month_totals_rec month;
    uint64_t sites, urls, referrers, agents, search;
};

pass_result run_pass(const std::string& log, bool two_threads) {
    pass_result r{};
    EXPECT_EQ(open_log(log.c_str()), log_ok);
    const uint64_t at = progress_start(false, log_read_position);
    if (two_threads)
        EXPECT_TRUE(read_ahead_pass(at));
    else
        one_thread_pass(at);
    progress_stop();
    close_log();
    std::memcpy(&r.run, &run_state, sizeof r.run);
    std::memcpy(&r.month, &month_totals, sizeof r.month);
    r.sites = site_table.count;
    r.urls = url_table.count;
    r.referrers = referrer_table.count;
    r.agents = agent_table.count;
    r.search = search_table.count;
    return r;
}

// 10000 lines, 2.4 times the ring's 4096 slots, over 14 days of October
// 2013: many hosts, pages and agents (some of them long, so that the packed
// texts wrap around the text area many times), referrers with search words,
// a bad line every 97 lines and an oversized one in the middle.
std::string ring_log() {
    static const char* const months = "Oct";
    std::string log;
    char line[2048];
    for (int i = 0; i < 10000; ++i) {
        if (i % 97 == 50) {
            log += "not a log line at all\n";
            continue;
        }
        if (i == 5000) {
            log += "192.0.2.1 - - [10/Oct/2013:00:00:00 +0000] \"GET /" + std::string(5000, 'x') +
                   " HTTP/1.0\" 200 1\n";
            continue;
        }
        const int t = i * 120;  // two minutes apart
        const int day = 1 + t / 86400, hour = t / 3600 % 24, minute = t / 60 % 60;
        const std::string agent = i % 5 == 0 ? "Mozilla/5.0 (" + std::string(200 + i % 700, 'a' + i % 26) + ")"
                                             : "Agent/" + std::to_string(i % 40);
        std::snprintf(line, sizeof line,
                      "10.%d.%d.%d - user%d [%02d/%s/2013:%02d:%02d:%02d +0000] \"GET /p%d.html HTTP/1.1\" %d %d "
                      "\"http://www.google.com/search?q=w%d+x\" \"%s\"\n",
                      i % 7, i % 13, i % 251, i % 9, day, months, hour, minute, i % 60, i % 301,
                      i % 11 == 0 ? 404 : 200, 100 + i, i % 17, agent.c_str());
        log += line;
    }
    return log;
}

TEST_F(ReadAheadTest, TwoThreadPassPastTheRingCountsAsTheOneThreadPass) {
    scratch_dir dir;
    const std::string log = dir.file("ring.log");
    write_file(log, ring_log());

    const pass_result one = run_pass(log, false);
    fresh();
    const pass_result two = run_pass(log, true);

    // Worked from the log: 10000 lines, of which 103 bad (i % 97 == 50) and
    // one oversized (bad as well); every other line a record of October.
    EXPECT_EQ(one.run.records_read, 10000u);
    EXPECT_EQ(one.run.records_bad, 104u);
    EXPECT_EQ(one.month.total_hits, 10000u - 104u);
    EXPECT_EQ(one.month.month, 10);
    EXPECT_EQ(one.month.last_day, 14);

    EXPECT_EQ(std::memcmp(&one.run, &two.run, sizeof one.run), 0);
    EXPECT_EQ(std::memcmp(&one.month, &two.month, sizeof one.month), 0);
    EXPECT_EQ(two.month.total_hits, one.month.total_hits);
    EXPECT_EQ(two.sites, one.sites);
    EXPECT_EQ(two.urls, one.urls);
    EXPECT_EQ(two.referrers, one.referrers);
    EXPECT_EQ(two.agents, one.agents);
    EXPECT_EQ(two.search, one.search);
    EXPECT_EQ(one.urls, 301u);
    EXPECT_EQ(one.search, 17u);
}

// Packing then unpacking gives every field back, also at the longest texts.
TEST(RecordPacking, RoundTrip) {
    struct row {
        const char* what;
        std::size_t host, date, request, referrer, agent, search, user;
    } rows[] = {
        {"empty", 0, 0, 0, 0, 0, 0, 0},
        {"short", 9, 26, 11, 20, 30, 5, 3},
        {"longest", sizeof(log_record::host) - 1, sizeof(log_record::date_text) - 1,
         sizeof(log_record::request) - 1, sizeof(log_record::referrer) - 1, sizeof(log_record::user_agent) - 1,
         sizeof(log_record::search_words) - 1, sizeof(log_record::user) - 1},
    };
    static char room[packed_text_room];
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log_record in{};
        auto fill = [](char* field, std::size_t n, char c) {
            for (std::size_t i = 0; i < n; ++i) field[i] = static_cast<char>(c + i % 7);
            field[n] = '\0';
        };
        fill(in.host, r.host, 'a');
        fill(in.date_text, r.date, 'b');
        fill(in.request, r.request, 'c');
        fill(in.referrer, r.referrer, 'd');
        fill(in.user_agent, r.agent, 'e');
        fill(in.search_words, r.search, 'f');
        fill(in.user, r.user, 'g');
        in.status = 304;
        in.bytes = 123456789012ull;
        packed_record p{};
        p.text = room;
        EXPECT_EQ(pack_record(in, p), r.host + r.date + r.request + r.referrer + r.agent + r.search + r.user);
        log_record out;
        std::memset(&out, 'z', sizeof out);
        unpack_record(p, out);
        EXPECT_STREQ(out.host, in.host);
        EXPECT_STREQ(out.date_text, in.date_text);
        EXPECT_STREQ(out.request, in.request);
        EXPECT_STREQ(out.referrer, in.referrer);
        EXPECT_STREQ(out.user_agent, in.user_agent);
        EXPECT_STREQ(out.search_words, in.search_words);
        EXPECT_STREQ(out.user, in.user);
        EXPECT_EQ(out.status, 304);
        EXPECT_EQ(out.bytes, 123456789012ull);
    }
}

}  // namespace
