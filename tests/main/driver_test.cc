// The run driver: the timing line, and the built program's runs, exit
// statuses and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "lang/lang.h"
#include "main/driver.h"
#include "run/settings.h"
#include "test_support.h"

namespace ts = testing_support;

namespace {

TEST(TimingLine, Formats) {
    struct row { uint64_t read, ignored, bad; double elapsed; const char* want; };
    const row rows[] = {
        {10, 0, 0, 0, "10 records in 1 seconds, 10/sec\n"},
        {10, 3, 2, 2, "10 records (3 ignored, 2 bad) in 2 seconds, 5/sec\n"},
        {10, 3, 0, 4, "10 records (3 ignored) in 4 seconds, 2/sec\n"},
        {10, 0, 2, 3, "10 records (2 bad) in 3 seconds, 3/sec\n"},
        {10, 0, 2, 20, "10 records (2 bad) in 20 seconds\n"},
        {0, 0, 0, 0, "0 records in 1 seconds\n"},
        {1000000, 0, 0, 7, "1000000 records in 7 seconds, 142857/sec\n"},
    };
    for (const row& r : rows) {
        char buf[256];
        format_timing_line(buf, sizeof buf, r.read, r.ignored, r.bad, r.elapsed);
        EXPECT_STREQ(buf, r.want);
    }
}

// ------------------------------------------------------------ whole lines

const char* const good_line =
    "192.0.2.7 - - [10/Oct/2013:13:55:36 -0700] \"GET /a.html HTTP/1.0\" 200 100\n";

// ------------------------------------------------------------ the program

TEST(Program, ExitStatuses) {
    ts::scratch_dir dir;
    ts::write_file(dir.file("real.log"), good_line);
    ASSERT_EQ(symlink("real.log", dir.file("link.log").c_str()), 0);
    ts::write_file(dir.file("baddates.log"),
                   "192.0.2.7 - - [10/Okt/2013:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n"
                   "192.0.2.7 - - [10/Oct/1989:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n");
    // The symlink refusal is silent under -Q; the two open failures are not.
    struct row { const char* file; int status; const char* err; bool quiet_silent; };
    const row rows[] = {
        {"link.log", 9, "Error: Can't open log file link.log (symlink)\n", true},
        {"missing.log", 1, "Error: Can't open log file missing.log\n", false},
        {"missing.log.gz", 2, "Error: Can't open log file missing.log.gz (2)\n", false},
        {"missing.log.bz2", 2, "Error: Can't open log file missing.log.bz2 (2)\n", false},
    };
    for (const row& r : rows) {
        ts::run_result loud = ts::run_program(dir.path, {r.file});
        EXPECT_EQ(loud.status, r.status) << r.file;
        EXPECT_EQ(loud.err, r.err) << r.file;
        ts::run_result quiet = ts::run_program(dir.path, {"-Q", r.file});
        EXPECT_EQ(quiet.status, r.status) << r.file;
        EXPECT_EQ(quiet.err, r.quiet_silent ? "" : r.err) << r.file;
    }
    ts::run_result bad = ts::run_program(dir.path, {"baddates.log"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("No valid records found!\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.err.find("Error: Skipping record (bad date): [10/okt/2013:13:55:36 -0700] [1]\n"),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(ts::file_exists(dir.file("usage_201310.html")));
}

}  // namespace

namespace {

std::string clf(const char* host, const char* date, const char* url) {
    return std::string(host) + " - - [" + date + " +0000] \"GET " + url + " HTTP/1.0\" 200 1024\n";
}

// The data line of one month in the history file ("month year hits files
// sites kbytes first_day last_day pages visits"), without its visits.
std::string history_line(const std::string& hist, const std::string& month_year) {
    const std::size_t at = hist.find("\n" + month_year + " ");
    if (at == std::string::npos) return "";
    const std::size_t end = hist.find('\n', at + 1);
    const std::string line = hist.substr(at + 1, end - at - 1);
    return line.substr(0, line.rfind(' '));
}

TEST(Program, FinishedMonthKeepsItsLastDay) {
    ts::scratch_dir dir;
    ts::write_file(dir.file("a.log"), clf("192.0.2.1", "03/Jan/2013:10:00:00", "/a.html") +
                                          clf("192.0.2.1", "05/Jan/2013:11:00:00", "/b.html") +
                                          clf("192.0.2.2", "20/Feb/2013:10:00:00", "/a.html"));
    ts::run_result r = ts::run_program(dir.path, {"-Q", "a.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string hist = ts::read_file(dir.file("corvalist.hist"));
    // January: 2 hits, 2 files, 1 site, 2 KB, days 3 to 5, 2 pages.
    EXPECT_EQ(history_line(hist, "1 2013"), "1 2013 2 2 1 2 3 5 2") << hist;
    EXPECT_EQ(history_line(hist, "2 2013"), "2 2013 1 1 1 1 20 20 1") << hist;
    EXPECT_TRUE(ts::file_exists(dir.file("usage_201301.html")));
    EXPECT_TRUE(ts::file_exists(dir.file("usage_201302.html")));
}

TEST(Program, FoldingAndTimingLine) {
    ts::scratch_dir dir;
    ts::write_file(dir.file("a.log"), clf("192.0.2.1", "10/Oct/2013:10:30:00", "/a.html") +
                                          clf("192.0.2.1", "10/Oct/2013:09:10:00", "/a.html") +
                                          clf("192.0.2.1", "10/Oct/2013:08:59:59", "/a.html") +
                                          clf("192.0.2.1", "10/Oct/2013:10:40:00", "/a.html"));
    // The run takes well under a second, so the elapsed time shows as 1.
    struct row { const char* fold; const char* timing; const char* history; };
    const row rows[] = {
        {nullptr, "\n4 records (1 ignored) in 1 seconds, 4/sec\n", "10 2013 3 3 1 3 10 10 3"},
        {"-f", "\n4 records in 1 seconds, 4/sec\n", "10 2013 4 4 1 4 10 10 4"},
    };
    for (const row& w : rows) {
        ts::run_result r = w.fold ? ts::run_program(dir.path, {"-i", w.fold, "a.log"})
                                  : ts::run_program(dir.path, {"-i", "a.log"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(w.timing), std::string::npos) << r.out;
        EXPECT_EQ(history_line(ts::read_file(dir.file("corvalist.hist")), "10 2013"), w.history);
    }
}

TEST(Program, HeaderCommentBadLineMessages) {
    ts::scratch_dir dir;
    const std::string header = "format=%Ses->client.ip% - %Req->vars.auth-user%\n";
    const std::string bad_date = "192.0.2.1 - - [32/Oct/2013:10:30:00 +0000] \"GET / HTTP/1.0\" 200 1\n";
    ts::write_file(dir.file("a.log"), header + clf("192.0.2.1", "10/Oct/2013:10:30:00", "/") +
                                          header + "# note\n" + bad_date);
    ts::run_result r = ts::run_program(dir.path, {"a.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nSkipping Netscape header record\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n5 records (2 ignored, 2 bad) in 1 seconds, 5/sec\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Skipping bad record (3)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: Skipping record (bad date): [32/oct/2013:10:30:00 +0000] [5]\n"),
              std::string::npos)
        << r.err;

    // With -v the offending line follows the message.
    ts::run_result v = ts::run_program(dir.path, {"-v", "-i", "a.log"});
    EXPECT_NE(v.err.find("Skipping bad record (3):\n" + header + "\n"), std::string::npos) << v.err;
    EXPECT_NE(v.err.find("[5]:\n" + bad_date + "\n"), std::string::npos) << v.err;
}

}  // namespace

namespace {

TEST(Program, StartUpFailuresAndEarlyEnds) {
    ts::scratch_dir dir;
    const std::string line = clf("192.0.2.1", "10/Oct/2013:10:30:00", "/a.html");
    ts::write_file(dir.file("a.log"), line);
    ts::write_file(dir.file("corvalist.current"), "not a state file\n");

    ts::run_result r = ts::run_program(dir.path, {"-Q", "-o", "no-such-dir", "a.log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Can't change directory to no-such-dir\n");

    r = ts::run_program(dir.path, {"-Q", "-p", "a.log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: Unable to restore run data (", 0), 0u) << r.err;
    EXPECT_FALSE(ts::file_exists(dir.file("usage_201310.html")));

    r = ts::run_program(dir.path, {"-Q", "a.log"}, "", ts::tool_binary("corvalookup"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No cache file specified, aborting...\n");
}

TEST(Program, ResolverPassRewindsAFileAndASpooledStandardInput) {
    SKIP_WITHOUT_PRIVATE_RESOLVER();
    ts::scratch_dir dir;
    const std::string line = clf("192.0.2.1", "10/Oct/2013:10:30:00", "/a.html");
    ts::write_file(dir.file("a.log"), line);

    // The log as a file is rewound and counted after the pass.
    ts::run_result r = ts::run_program(dir.path, {"-Q", "-D", "dns.db", "-N", "1", "a.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string page = ts::read_file(dir.file("usage_201310.html"));
    EXPECT_FALSE(page.empty());
    std::remove(dir.file("usage_201310.html").c_str());
    std::remove(dir.file("corvalist.hist").c_str());

    // Standard input is copied while the pass reads it, and the copy is
    // counted: the run writes its report as the file's run does.
    r = ts::run_program(dir.path, {"-Q", "-D", "dns.db", "-N", "1", "-"}, line);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ts::read_file(dir.file("usage_201310.html")), page);
    EXPECT_TRUE(ts::file_exists(dir.file("corvalist.hist")));
}

TEST(Program, MainPassAfterTheResolverPassStartsWithoutW3cColumns) {
    SKIP_WITHOUT_PRIVATE_RESOLVER();
    // A data line before the first fields directive is bad, also when the
    // resolver's pass has already seen the directive further down the log.
    ts::scratch_dir dir;
    ts::write_file(dir.file("w3c.log"),
                   "2013-10-10 10:00:00 192.0.2.1 GET /a.html 200 100\n"
                   "#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes\n"
                   "2013-10-10 10:05:00 192.0.2.1 GET /b.html 200 100\n");
    const std::vector<std::string> plain = {"-Q", "-T", "-i", "-F", "w3c", "w3c.log"};
    const std::vector<std::string> resolved = {"-Q", "-T", "-i", "-F", "w3c", "-D", "dns.db", "-N", "1", "w3c.log"};
    for (const auto& args : {plain, resolved}) {
        ts::run_result r = ts::run_program(dir.path, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("3 records (1 ignored, 1 bad) in 1 seconds, 3/sec\n"), std::string::npos)
            << args.size() << " arguments: " << r.out;
        // October: 1 hit, 1 file, 1 site, 0 KB, day 10 to 10, 1 page.
        EXPECT_EQ(history_line(ts::read_file(dir.file("corvalist.hist")), "10 2013"), "10 2013 1 1 1 0 10 10 1");
    }
}

}  // namespace

namespace {

// A day past the end of its month and a year of five digits are bad dates in
// every log type that can write them (a proxy's seconds since 1970 always
// give a real day), with the usual message; the good records around them
// are counted, and the state they leave is one that the next incremental
// run restores. Before, a year-10000 record was saved as the open month and
// every later run stopped with "Unable to restore run data (2)".
TEST(Program, BadDatesNeverReachTheState) {
    const std::string w3c_fields = "#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes\n";
    auto w3c = [](const char* date) { return std::string(date) + " 192.0.2.1 GET /a.html 200 1024\n"; };
    auto ftp = [](const char* date) {
        return std::string(date) + " 3 192.0.2.1 1024 /pub/a.txt b _ o r anonymous ftp 0 * c\n";
    };
    auto squid = [](const char* seconds) {
        return std::string(seconds) + ".000 10 192.0.2.1 TCP_MISS/200 1024 GET http://h/a.html - DIRECT/10.0.0.1 text/html\n";
    };
    struct row {
        const char* type;
        std::string first, second;  // the logs of two incremental runs
        const char* err;            // of the first run
        const char* month;          // "month year" of the records counted
        const char* history;        // its history line after the second run
    };
    // 1381399200 is 2013-10-10 10:00:00 UTC, 1381485600 a day later;
    // 253402300800 is 10000-01-01 00:00:00.
    const row rows[] = {
        {"clf",
         clf("192.0.2.1", "28/Feb/2012:10:00:00", "/a.html") + clf("192.0.2.1", "29/Feb/2012:10:00:00", "/a.html") +
             clf("192.0.2.1", "30/Feb/2012:10:00:00", "/a.html") + clf("192.0.2.1", "31/Apr/2013:10:00:00", "/a.html") +
             clf("192.0.2.1", "29/Feb/2100:10:00:00", "/a.html") + clf("192.0.2.1", "01/Jan/10000:00:00:00", "/a.html"),
         clf("192.0.2.1", "29/Feb/2012:11:00:00", "/b.html"),
         "Error: Skipping record (bad date): [30/feb/2012:10:00:00 +0000] [3]\n"
         "Error: Skipping record (bad date): [31/apr/2013:10:00:00 +0000] [4]\n"
         "Error: Skipping record (bad date): [29/feb/2100:10:00:00 +0000] [5]\n"
         "Warning: Truncating oversized date field\n"
         "Error: Skipping record (bad date): [01/jan/10000:00:00:00 +0000 [6]\n",
         "2 2012", "2 2012 3 3 1 3 28 29 3"},
        {"ftp", ftp("Thu Oct 10 10:00:00 2013") + ftp("Fri Feb 29 10:00:00 2013") + ftp("Thu Sep 31 10:00:00 2013"),
         ftp("Fri Oct 11 10:00:00 2013"),
         "Error: Skipping record (bad date): [29/feb/2013:10:00:00 -0000] [2]\n"
         "Error: Skipping record (bad date): [31/sep/2013:10:00:00 -0000] [3]\n",
         "10 2013", "10 2013 2 2 1 2 10 11 2"},
        {"squid", squid("1381399200") + squid("253402300800"), squid("1381485600"),
         "Error: Skipping record (bad date): [01/jan/10000:00:00:00 -0000 [2]\n", "10 2013",
         "10 2013 2 2 1 2 10 11 2"},
        {"w3c", w3c_fields + w3c("2013-10-10 10:00:00") + w3c("2013-02-29 10:00:00") + w3c("2013-11-31 10:00:00") +
             w3c("10000-01-01 00:00:00"),
         w3c_fields + w3c("2013-10-11 10:00:00"),
         "Error: Skipping record (bad date): [29/feb/2013:10:00:00 -0000] [3]\n"
         "Error: Skipping record (bad date): [31/nov/2013:10:00:00 -0000] [4]\n"
         "Error: Skipping record (bad date): [01/jan/10000:00:00:00 -0000 [5]\n",
         "10 2013", "10 2013 2 2 1 2 10 11 2"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.type);
        ts::scratch_dir dir;
        ts::write_file(dir.file("a.log"), w.first);
        ts::write_file(dir.file("b.log"), w.second);
        ts::run_result r = ts::run_program(dir.path, {"-p", "-q", "-F", w.type, "a.log"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, w.err);
        r = ts::run_program(dir.path, {"-p", "-q", "-F", w.type, "b.log"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(history_line(ts::read_file(dir.file("corvalist.hist")), w.month), w.history);
    }
}

TEST(Program, IncrementalRerunOverCountedRecords) {
    ts::scratch_dir dir;
    ts::write_file(dir.file("a.log"), clf("192.0.2.1", "10/Oct/2013:10:30:00", "/a.html") +
                                          clf("192.0.2.1", "10/Oct/2013:10:40:00", "/b.html"));
    ts::run_result r = ts::run_program(dir.path, {"-p", "a.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(ts::file_exists(dir.file("corvalist.current")));
    const std::string state = ts::read_file(dir.file("corvalist.current"));
    std::remove(dir.file("usage_201310.html").c_str());
    std::remove(dir.file("index.html").c_str());

    r = ts::run_program(dir.path, {"-p", "a.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n2 records (2 ignored) in 1 seconds, 2/sec\n"), std::string::npos) << r.out;
    EXPECT_FALSE(ts::file_exists(dir.file("usage_201310.html")));
    EXPECT_TRUE(ts::file_exists(dir.file("index.html")));  // history exists
    EXPECT_EQ(ts::read_file(dir.file("corvalist.current")), state);
}

}  // namespace

namespace {

// Every line of a real log is one record read, whatever becomes of it.
TEST(Program, RealLogsCountEveryLine) {
    struct row { const char* log; const char* type; };
    const row rows[] = {
        {"apache/elastic-examples-2015-05.log", "clf"},
        {"apache/lovecoding-2020-12-ipv6.log", "clf"},
        {"apache/plaso-mixed-fixture-userfield.log", "clf"},
        {"w3c/plaso-iis10-exchange-sanitized.log", "w3c"},
        {"xferlog/webtct-2016.xferlog", "ftp"},
    };
    SKIP_WITHOUT_REAL_DATA();
    for (const row& r : rows) {
        const std::string path = ts::real_data(r.log);
        const std::string text = ts::read_file(path);
        ASSERT_FALSE(text.empty()) << r.log;
        std::size_t lines = 0;
        for (char c : text) lines += c == '\n';
        if (text.back() != '\n') ++lines;
        ts::scratch_dir dir;
        ts::run_result res = ts::run_program(dir.path, {"-q", "-T", "-F", r.type, path});
        EXPECT_EQ(res.status, 0) << r.log << res.err;
        EXPECT_EQ(res.out.rfind(std::to_string(lines) + " records ", 0), 0u) << r.log << res.out;
    }
}

}  // namespace

namespace {

TEST(Program, OversizedLineIsOneBadRecord) {
    ts::scratch_dir dir;
    const std::string good = clf("192.0.2.1", "10/Oct/2013:10:30:00", "/a.html");
    const std::string huge = "192.0.2.1 - - [10/Oct/2013:10:31:00 +0000] \"GET /" +
                             std::string(9000, 'x') + " HTTP/1.0\" 200 1\n";
    ts::write_file(dir.file("a.log"), good + huge + good);
    ts::run_result r = ts::run_program(dir.path, {"a.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n3 records (1 bad) in 1 seconds, 3/sec\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Error: Skipping oversized log record\n");
}

}  // namespace

namespace {

TEST(Program, HostsAndMonthLettersAreLowerCased) {
    ts::scratch_dir dir;
    ts::write_file(dir.file("a.log"), clf("Www.Example.COM", "10/OCT/2013:10:30:00", "/a.html") +
                                          clf("www.example.com", "10/oct/2013:10:31:00", "/a.html"));
    ts::run_result r = ts::run_program(dir.path, {"-Q", "a.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One site, two hits, both in October.
    EXPECT_EQ(history_line(ts::read_file(dir.file("corvalist.hist")), "10 2013"),
              "10 2013 2 2 1 2 10 10 2");
}

}  // namespace

namespace {

TEST(Program, LogsWithoutAValidRecordEndWithStatusOne) {
    // Comments, blank lines, garbage and NUL bytes: nothing passes the date
    // check, so no report is written.
    const struct {
        const char* what;
        std::string log;
    } rows[] = {
        {"empty file", ""},
        {"only comments", "# one\n#two\n\n"},
        {"binary garbage", std::string("\x01\xff\x80[\"\x00 x\n", 9) + std::string(5000, '\x7f') + "\n\x00\x00\n"},
        {"only bad dates", "192.0.2.1 - - [10/Oct/1989:10:30:00 +0000] \"GET / HTTP/1.0\" 200 1\n"},
    };
    for (const auto& r : rows) {
        ts::scratch_dir dir;
        ts::write_file(dir.file("a.log"), r.log);
        ts::run_result loud = ts::run_program(dir.path, {"-i", "a.log"});
        EXPECT_EQ(loud.status, 1) << r.what;
        EXPECT_NE(loud.out.find("\nNo valid records found!\n"), std::string::npos) << r.what << loud.out;
        EXPECT_EQ(loud.out.find(" seconds"), std::string::npos) << r.what << ": no timing line";
        EXPECT_FALSE(ts::file_exists(dir.file("usage_201310.html"))) << r.what;
        EXPECT_FALSE(ts::file_exists(dir.file("corvalist.hist"))) << r.what;
        ts::run_result quiet = ts::run_program(dir.path, {"-Q", "a.log"});
        EXPECT_EQ(quiet.status, 1) << r.what;
        EXPECT_EQ(quiet.out, "") << r.what;
        EXPECT_EQ(quiet.err, "") << r.what;
    }
}

TEST(Program, OutputDirectoryHoldsTheRunsFilesWhileTheLogIsFoundFromTheStart) {
    ts::scratch_dir dir;
    ts::write_file(dir.file("a.log"), clf("192.0.2.1", "10/Oct/2013:10:30:00", "/a.html"));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ts::run_result r = ts::run_program(dir.path, {"-n", "example.org", "-p", "-o", "out", "a.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Start-up messages in their order, after the version line.
    const std::size_t second = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.rfind("Corvalist V2.23-08 (", 0), 0u) << r.out;
    const std::string want =
        "Using logfile a.log (clf)\nCreating output in out\nHostname for reports is 'example.org'\n";
    EXPECT_EQ(r.out.substr(second, want.size()), want) << r.out;
    for (const char* name : {"usage_201310.html", "corvalist.hist", "corvalist.current", "index.html"}) {
        EXPECT_TRUE(ts::file_exists(dir.file(std::string("out/") + name))) << name;
        EXPECT_FALSE(ts::file_exists(dir.file(name))) << name;
    }
}

}  // namespace

namespace {

// Without Debug the log is read on a second thread while the first counts.
// The messages of both sides must still come out in line order (a reading
// side running ahead would print its warnings early), records the sequence
// check skips must warn of nothing, and the files must be those of a run
// with Debug, which reads on one thread.
TEST(Program, MessagesKeepLineOrderAndFilesMatchTheOneThreadRun) {
    std::string log, want;
    const std::string google = "\"http://www.google.com/search?q=" + std::string(200, 'q') + "\"";
    int read = 0;
    for (int i = 0; i < 3000; ++i) {
        char when[32];
        std::snprintf(when, sizeof when, "10/Oct/2013:10:%02d:%02d", i / 60, i % 60);
        const std::string date = std::string("[") + when + " +0000]";
        const std::string n = std::to_string(++read);
        auto line = [&](const std::string& host, const std::string& d, const std::string& url,
                        const std::string& referrer) {
            return host + " - - " + d + " \"GET " + url + " HTTP/1.0\" 200 100 " + referrer + " \"Agent\"\n";
        };
        // Each message of the counting side is followed at once by one of
        // the reading side (case 11), which a reading side that printed on
        // its own would print too early.
        switch (i % 97) {
            case 11:
            case 21:
            case 31:
            case 41:
            case 51:
            case 71:  // cut while parsing
                log += line(std::string(300, 'h'), date, "/a.html", "\"-\"");
                want += "Warning: Truncating oversized hostname\n";
                break;
            case 20:  // cut while counting: a search string of 200 characters
                log += line("192.0.2.9", date, "/s.html", google);
                want += "[new_snode] Warning: String exceeds storage size (200)\n";
                break;
            case 30:
                log += line("192.0.2.9", "[99/Oct/2013:10:00:00 +0000]", "/a.html", "\"-\"");
                want += "Error: Skipping record (bad date): [99/oct/2013:10:00:00 +0000] [" + n + "]\n";
                break;
            case 40:
                log += line("192.0.2.9", date, "/" + std::string(5000, 'x'), "\"-\"");
                want += "Error: Skipping oversized log record\n";
                break;
            case 50:  // cut while normalising: a URL of 600 and a referrer of 300 characters
                log += line("192.0.2.9", date, "/" + std::string(599, 'u'), "\"http://r.example/" + std::string(283, 'r') + "\"");
                want += "Warning: Truncating oversized referrer field [" + n + "]\n";
                want += "Warning: Truncating oversized request field [" + n + "]\n";
                break;
            case 60:  // two hours behind: skipped, and its long URL is never cut
                log += line("192.0.2.9", "[10/Oct/2013:08:00:00 +0000]", "/" + std::string(599, 'u'), "\"-\"");
                break;
            case 70:  // the third field ("here"), taken as the user, ends at the newline
                log += "no record here\n";
                want += "Warning: Truncating oversized username\n";
                want += "Skipping bad record (" + n + ")\n";
                break;
            default:
                log += line("192.0.2." + std::to_string(i % 50), date, "/p" + std::to_string(i % 40) + ".html",
                            "\"http://r.example/\"");
        }
    }
    ts::scratch_dir two, one;
    ts::write_file(two.file("a.log"), log);
    ts::write_file(one.file("a.log"), log);
    const ts::run_result r = ts::run_program(two.path, {"a.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, want);
    const ts::run_result d = ts::run_program(one.path, {"-d", "a.log"});
    ASSERT_EQ(d.status, 0);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(two.path)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(ts::read_file(entry.path().string()), ts::read_file(one.file(name))) << name;
        ++files;
    }
    EXPECT_GT(files, 5);
}

}  // namespace
