// The record pipeline: the sequence check with folding and the resume of an
// incremental run, the classification of whole lines, and the host step
// through a resolver cache.
#include "main/pipeline.h"

#include <gtest/gtest.h>

#include <db_185.h>
#include <fcntl.h>

#include <cstring>
#include <string>

#include "main/month_cycle.h"
#include "resolve/dns.h"
#include "run/month.h"
#include "run/settings.h"
#include "stats/tables.h"
#include "stats/stats_fixture.h"
#include "test_support.h"

namespace {

// Fresh run: default settings, an empty month, empty tables, zero counters.
class PipelineTest : public ::testing::Test {
protected:
    // Runs before each test and again for each table row, so every counter checked later comes
    // only from what that test or row fed in.
    void SetUp() override {
        reset_settings();
        settings.Verbosity = verbosity_silent;
        free_all_tables();
        std::memset(&month_totals, 0, sizeof month_totals);
        std::memset(&run_state, 0, sizeof run_state);
        month_close_action = finish_closed_month;
    }
    void TearDown() override {
        month_close_action = finish_closed_month;
        free_all_tables();
    }
};

// Seconds since 1970 of a date, worked from the calendar: 2013-01-01 is day
// 15706, 2013-10-10 is day 15988.
constexpr uint64_t at(uint64_t days, int h, int m, int s) { return days * 86400 + h * 3600 + m * 60 + s; }

// The month stands at 13:55:36. A record anywhere in the 13:00 slot or later is in sequence, and
// one in the 12:00 slot is folded. A record at 11:59:59 or older is skipped unless FoldSeqErr is
// set, and then it is folded too. So 12:59:59, only 3337 seconds early, is folded, while 11:59:59
// is skipped.
TEST_F(PipelineTest, SequenceFoldsOneSlotBackAndSkipsTwo) {
    // Current position 2013-10-10 13:55:36.
    const uint64_t now = at(15988, 13, 55, 36);
    struct row { bool fold; uint64_t ts; int code; };
    const row rows[] = {
        {false, at(15988, 13, 0, 0), sequence_ok},       // same hour slot, earlier: in sequence
        {false, at(15988, 14, 0, 0), sequence_ok},
        {false, at(15988, 12, 59, 59), sequence_folded},  // one slot behind
        {false, at(15988, 12, 0, 0), sequence_folded},
        {false, at(15988, 11, 59, 59), sequence_skipped}, // two slots behind
        {false, at(15900, 11, 0, 0), sequence_skipped},
        {true, at(15988, 11, 59, 59), sequence_folded},
        {true, at(15900, 11, 0, 0), sequence_folded},
    };
    for (const row& r : rows) {
        SetUp();
        settings.FoldSeqErr = r.fold;
        month_totals = month_totals_rec{};
        month_totals.year = 2013;
        month_totals.month = 10;
        month_totals.day = 10;
        month_totals.hour = 13;
        month_totals.minute = 55;
        month_totals.second = 36;
        month_totals.last_timestamp = now;
        // These calendar fields disagree with ts, so the field checks after a fold can only pass
        // if check_sequence copies the month's position into them.
        record_time t{2000, 1, 2, 3, 4, 5, r.ts};
        const int code = check_sequence(&t);
        EXPECT_EQ(code, r.code) << r.ts << " fold " << r.fold;
        // prev_timestamp takes the month's last timestamp whatever the outcome.
        EXPECT_EQ(run_state.prev_timestamp, now);
        // An in-sequence record moves last_timestamp to its own time even when that time is
        // earlier, as the 13:00:00 row shows.
        if (code == sequence_ok) {
            EXPECT_EQ(month_totals.last_timestamp, r.ts);
            EXPECT_EQ(run_state.record_timestamp, r.ts);
        } else {
            EXPECT_EQ(month_totals.last_timestamp, now);
        }
        if (code == sequence_folded) {
            EXPECT_EQ(t.timestamp, now);
            EXPECT_EQ(run_state.record_timestamp, now);
            EXPECT_EQ(t.year, 2013);
            EXPECT_EQ(t.month, 10);
            EXPECT_EQ(t.day, 10);
            EXPECT_EQ(t.hour, 13);
            EXPECT_EQ(t.minute, 55);
            EXPECT_EQ(t.second, 36);
        }
    }
}

// With resume_check set, records up to and including the saved timestamp were counted by the
// earlier run. So the record at exactly 13:00:00 is skipped and the check stays armed.
TEST_F(PipelineTest, ResumeSkipsCountedRecordsAndResetsOnAnotherMonth) {
    const uint64_t saved = at(15988, 13, 0, 0);
    month_totals.year = 2013;
    month_totals.month = 10;
    month_totals.day = 10;
    month_totals.hour = 13;
    month_totals.last_timestamp = saved;
    month_totals.total_hits = 50;
    month_totals.first_day = 2;
    month_totals.last_day = 10;
    run_state.resume_check = true;

    record_time old{2013, 10, 10, 13, 0, 0, saved};
    EXPECT_EQ(check_sequence(&old), sequence_skipped);
    EXPECT_TRUE(run_state.resume_check);

    // First newer record, in November: the restored month is dropped unreported.
    const uint64_t nov = at(15988 + 22, 8, 0, 0);  // 2013-11-01
    record_time next{2013, 11, 1, 8, 0, 0, nov};
    // The first later record ends the resume. Because it falls in November, the October totals are
    // cleared and the month restarts at the record's position, with first_day and last_day both 1.
    // total_hits stays 0 because check_sequence does not count the record.
    EXPECT_EQ(check_sequence(&next), sequence_ok);
    EXPECT_FALSE(run_state.resume_check);
    EXPECT_EQ(month_totals.month, 11);
    EXPECT_EQ(month_totals.day, 1);
    EXPECT_EQ(month_totals.hour, 8);
    EXPECT_EQ(month_totals.last_timestamp, nov);
    EXPECT_EQ(month_totals.total_hits, 0u);
    EXPECT_EQ(month_totals.first_day, 1);
    EXPECT_EQ(month_totals.last_day, 1);
}

// The first newer record is in the same month here, so only the resume flag clears and the 50
// restored hits stay.
TEST_F(PipelineTest, ResumeInSameMonthKeepsTheMonth) {
    month_totals.year = 2013;
    month_totals.month = 10;
    month_totals.day = 10;
    month_totals.last_timestamp = at(15988, 13, 0, 0);
    month_totals.total_hits = 50;
    run_state.resume_check = true;
    record_time t{2013, 10, 11, 1, 0, 0, at(15989, 1, 0, 0)};
    EXPECT_EQ(check_sequence(&t), sequence_ok);
    EXPECT_FALSE(run_state.resume_check);
    EXPECT_EQ(month_totals.total_hits, 50u);
    EXPECT_EQ(month_totals.day, 10);  // the day close comes later, in the month cycle
}

const char* const good_line =
    "192.0.2.7 - - [10/Oct/2013:13:55:36 -0700] \"GET /a.html HTTP/1.0\" 200 100\n";

// One reading_state is shared by every feed call. process_line leaves the parsed record in
// fed.rec, which HostFromTheCache reads after each line.
reading_state fed;

// Sets both length fields to the text length and raises records_read as a reader does once per
// line, then returns process_line's line_* code.
int feed(const char* text) {
    std::strcpy(fed.line, text);
    fed.length = fed.text_length = std::strlen(fed.line);
    run_state.records_read += 1;
    return process_line(fed);
}

// Tally: the first header, the #Fields line and the two blank lines are ignored (4). The repeated
// header, the carriage return before text and the garbage line are bad (3).
TEST_F(PipelineTest, HeaderOnlyOnTheFirstLine) {
    const char* header = "format=%Ses->client.ip% - %Req->vars.auth-user%\n";
    EXPECT_EQ(feed(header), line_ignored);
    EXPECT_EQ(feed(header), line_bad);
    EXPECT_EQ(feed("#Fields: whatever\n"), line_ignored);
    EXPECT_EQ(feed("\n"), line_ignored);
    EXPECT_EQ(feed("\r\n"), line_ignored);  // a blank line of a CRLF log
    EXPECT_EQ(feed("\rx\n"), line_bad);
    EXPECT_EQ(feed("garbage\n"), line_bad);
    EXPECT_EQ(run_state.records_ignored, 4u);
    EXPECT_EQ(run_state.records_bad, 3u);
    EXPECT_FALSE(run_state.any_valid_record);
}

// Day 32 fails the date, so the line is bad and no month opens. The good line after it opens
// October with one hit.
TEST_F(PipelineTest, BadDateLineIsCountedBad) {
    EXPECT_EQ(feed("192.0.2.7 - - [32/Oct/2013:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n"),
              line_bad);
    EXPECT_EQ(run_state.records_bad, 1u);
    EXPECT_FALSE(run_state.any_valid_record);
    EXPECT_EQ(month_totals.month, 0);
    EXPECT_EQ(feed(good_line), line_counted);
    EXPECT_TRUE(run_state.any_valid_record);
    EXPECT_EQ(month_totals.month, 10);
    EXPECT_EQ(month_totals.total_hits, 1u);
}

// A numeric host is looked up in the cache; a bad cached name gives way to
// the address, a good one is lowered. Names are never looked up. The
// host is checked on the counting side then, after the look-up.
TEST_F(PipelineTest, HostFromTheCache) {
    testing_support::scratch_dir dir;
    const std::string path = dir.file("dns.db");
    const struct {
        const char* address;
        const char* name;
    } cached[] = {
        {"192.0.2.1", "host.example.com"}, {"192.0.2.2", "a.b_c.example"}, {"192.0.2.3", "Mixed.Example"},
        {"2001:db8::1", "v6.example"},     {"www.example.com", "other.example"},
    };
    // The cache is built directly as a DB_HASH database keyed by the address text, without its
    // terminating zero.
    DB* db = dbopen(path.c_str(), O_RDWR | O_CREAT, 0664, DB_HASH, nullptr);
    ASSERT_NE(db, nullptr);
    for (const auto& c : cached) {
        // Each value is zero-filled to the length dns_value_length gives for the name, and the
        // name starts at byte 12.
        std::string value(std::size_t(dns_value_length(int(std::strlen(c.name)))), '\0');
        std::memcpy(&value[12], c.name, std::strlen(c.name));
        DBT key{const_cast<char*>(c.address), std::strlen(c.address)}, data{&value[0], value.size()};
        ASSERT_EQ(db->put(db, &key, &data, 0), 0);
    }
    db->close(db);
    settings.DNSCache = path.c_str();
    ASSERT_EQ(open_dns_cache(), dns_ok);

    // A cached name replaces a numeric address, IPv4 or IPv6, in small letters. A name with an
    // underscore after a dot is refused. An uncached or non-numeric host stays as written, even
    // when the cache holds a key for it.
    const struct {
        const char* host;
        const char* counted;
    } rows[] = {
        {"192.0.2.1", "host.example.com"},
        {"192.0.2.2", "192.0.2.2"},  // "_" after a dot: the address stays
        {"192.0.2.3", "mixed.example"},
        {"192.0.2.4", "192.0.2.4"},  // not cached
        {"2001:db8::1", "v6.example"},
        {"www.example.com", "www.example.com"},  // not numeric
    };
    // The tables are freed after each line, so the site table's first entry belongs to this row
    // alone.
    for (const auto& r : rows) {
        const std::string line = std::string(r.host) + " - - [10/Oct/2013:13:55:36 -0700] \"GET /a.html\" 200 1\n";
        EXPECT_EQ(feed(line.c_str()), line_counted) << r.host;
        EXPECT_STREQ(fed.rec.host, r.counted) << r.host;
        // The site table holds the looked-up name, so the look-up comes before the counting.
        EXPECT_EQ(walk(site_table).front(), r.counted) << r.host;
        free_all_tables();
    }
    // Clearing DNSCache keeps later tests from opening this test's scratch path.
    close_dns_cache();
    settings.DNSCache = nullptr;
}

}  // namespace
