// Record parsers: field splitting, the common/combined, FTP transfer, proxy
// and W3C parsers, their truncation warnings and bad-line answers. Expected
// records are worked out by hand from the log line formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "test_support.h"
#include "input/parse.h"
#include "run/settings.h"

namespace {

// What a parse must give; nullptr fields are not checked.
struct expected_record {
    // Checked only when non-null, so a case can leave out a field it does not care about.
    const char* host;
    const char* user;
    const char* date_text;
    const char* request;
    // Unlike the pointer fields, status is compared for every good record, so each case must give
    // the value the parser will set.
    int status;
    // Always compared as well; 0 is the expected value when the line gives no byte count or a "-".
    uint64_t bytes;
    const char* referrer;
    const char* agent;
};

// One table row: name tags failures through SCOPED_TRACE, and want is read only when code is not
// record_bad, so bad rows give an empty {}.
struct parse_case {
    const char* name;
    std::string line;
    int code;
    expected_record want;
};

class ParseTest : public ::testing::Test {
protected:
    // Runs before every test, so settings, verbosity, time zone and the W3C column table start the
    // same in each test whatever the one before it changed.
    void SetUp() override {
        // Proxy and W3C dates are shown in local time; the cases assume UTC.
        setenv("TZ", "UTC", 1);
        // tzset makes the C library re-read TZ; without it the setenv above might not reach the
        // later local-time conversions.
        tzset();
        // Tests change LogType, Verbosity, Debug and TrimSquidURL freely, relying on this reset to
        // undo them.
        reset_settings();
        settings.Verbosity = verbosity_silent;
        // The W3C column table is shared state that a "#Fields:" line replaces; clearing it means
        // a W3C test sees no table until it parses a directive itself.
        reset_w3c_columns();
    }
    // Parses a copy of line (the parser cuts it up) in a 4096-byte buffer.
    int parse(const std::string& line) {
        // Zeroing the whole buffer first guarantees a terminator: at most 4095 bytes are copied,
        // so byte 4095 and everything past the copy stay NUL.
        std::memset(buffer_, 0, sizeof buffer_);
        // Lines longer than 4095 bytes are cut here, before the parser sees them; the hostile and
        // longest-line tests build lines of exactly 4095 bytes.
        std::memcpy(buffer_, line.data(), line.size() < 4095 ? line.size() : 4095);
        // The one-argument form fills the shared log_rec, and settings.LogType picks which format
        // is parsed.
        return parse_record(buffer_);
    }
    void check(const parse_case& c) {
        SCOPED_TRACE(c.name);
        // ASSERT stops this check on a wrong code, so no field comparisons run against a record
        // the parser rejected or took unexpectedly.
        ASSERT_EQ(parse(c.line), c.code);
        // A bad record's fields are not compared, since the case gives no expectation for them.
        if (c.code == record_bad) return;
        const expected_record& w = c.want;
        if (w.host) { EXPECT_STREQ(log_rec.host, w.host); }
        if (w.user) { EXPECT_STREQ(log_rec.user, w.user); }
        if (w.date_text) { EXPECT_STREQ(log_rec.date_text, w.date_text); }
        if (w.request) { EXPECT_STREQ(log_rec.request, w.request); }
        EXPECT_EQ(log_rec.status, w.status);
        EXPECT_EQ(log_rec.bytes, w.bytes);
        if (w.referrer) { EXPECT_STREQ(log_rec.referrer, w.referrer); }
        if (w.agent) { EXPECT_STREQ(log_rec.user_agent, w.agent); }
        // Every good parse must leave the search words empty, whatever the format.
        EXPECT_STREQ(log_rec.search_words, "");
    }
    // One byte longer than the longest line parse() copies, leaving room for the terminator.
    char buffer_[4096];
};

// split_fields writes a NUL at each cut; turning every NUL into "|" makes the cuts visible. Each
// separator becomes its own NUL, so "a  b" gives "a||b", an empty field between the two blanks.
std::string fields(std::string line) {
    // Shows the fields split_fields makes, joined by "|".
    std::string copy = line;
    // The range ends at the string's last character, not past its terminator.
    split_fields(copy.data(), copy.data() + copy.size());
    for (char& c : copy)
        if (c == '\0') c = '|';
    return copy;
}

// Rows cover nesting of parentheses, a backslash-escaped quote that does not close, closers with
// no opener kept as plain fields, brackets inside quotes that open nothing, and quotes inside
// brackets that shield a "]".
TEST(SplitFields, KeepsQuotedBracketedAndParenthesisedTextTogether) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"a  b", "a||b"},
        {"a\tb c", "a|b|c"},
        {"\"x y\" z", "\"x y\"|z"},
        {"[1 2] (3 (4 5) 6) 7", "[1 2]|(3 (4 5) 6)|7"},
        {"\"a \\\" b\" c", "\"a \\\" b\"|c"},
        {") x ] y", ")|x|]|y"},
        {"\"[ (\" a", "\"[ (\"|a"},
        {"[a \"b] c\" d] e", "[a \"b] c\" d]|e"},
    };
    // The input is streamed with each failure so the row can be told apart.
    for (const auto& r : rows) EXPECT_EQ(fields(r.in), r.out) << r.in;
}

// ------------------------------------------------------------ common/combined

const std::string clf_head = "1.2.3.4 - bob [10/Oct/2013:13:55:36 -0700] ";
// A full combined line: identity "-", user, date, quoted request, status, bytes, quoted referrer
// and quoted agent, with no trailing newline so cases can add "\n", "\r\n" or nothing.
const std::string combined = clf_head + "\"GET /a.html HTTP/1.0\" 200 512 \"-\" \"Mozilla/4.0 (compatible)\"";

TEST_F(ParseTest, CommonAndCombinedLines) {
    const char* date = "[10/Oct/2013:13:55:36 -0700]";
    // The protocol is dropped and the closing quote put back, so "\"GET /a.html HTTP/1.0\"" is
    // kept as "\"GET /a.html\""; only the last " HTTP/" is cut, and an "HTTP/" glued to the path
    // stays. Missing referrer and agent give empty strings, a NUL ends the line, and too large
    // numbers saturate: status to 2147483647 and 2^64 to UINT64_MAX.
    const parse_case cases[] = {
        {"combined", combined + "\n", record_good,
         {"1.2.3.4", "bob", date, "\"GET /a.html\"", 200, 512, "\"-\"", "\"Mozilla/4.0 (compatible)\""}},
        {"cut after the byte count", clf_head + "\"GET /a.html HTTP/1.0\" 200 512\n", record_good,
         {"1.2.3.4", "bob", date, "\"GET /a.html\"", 200, 512, "", ""}},
        {"cut after the status", clf_head + "\"GET / HTTP/1.0\" 304\n", record_good,
         {"1.2.3.4", "bob", date, "\"GET /\"", 304, 0, "", ""}},
        {"byte count -", clf_head + "\"GET / HTTP/1.0\" 404 -\n", record_good,
         {nullptr, nullptr, nullptr, "\"GET /\"", 404, 0, "", ""}},
        {"user of two words", "1.2.3.4 - John Smith [10/Oct/2013:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n",
         record_good, {"1.2.3.4", "John Smith", date, "\"GET /\"", 200, 1, "", ""}},
        {"URL containing HTTP", clf_head + "\"GET /docs/HTTPguide HTTP/1.0\" 200 5\n", record_good,
         {nullptr, nullptr, nullptr, "\"GET /docs/HTTPguide\"", 200, 5, "", ""}},
        {"protocol cut at the last HTTP/", clf_head + "\"GET /x HTTP/1.0 HTTP/1.1\" 200 5\n", record_good,
         {nullptr, nullptr, nullptr, "\"GET /x HTTP/1.0\"", 200, 5, "", ""}},
        {"no protocol", clf_head + "\"GET /HTTP/x\" 200 5\n", record_good,
         {nullptr, nullptr, nullptr, "\"GET /HTTP/x\"", 200, 5, "", ""}},
        {"ends after the referrer", clf_head + "\"GET / HTTP/1.0\" 200 5 \"http://r/\"\n", record_good,
         {nullptr, nullptr, nullptr, "\"GET /\"", 200, 5, "\"http://r/\"", ""}},
        {"escaped quote in the request", clf_head + "\"GET /a\\\" b HTTP/1.0\" 200 5\n", record_good,
         {nullptr, nullptr, nullptr, "\"GET /a\\\" b\"", 200, 5, "", ""}},
        {"carriage return before the newline", combined + "\r\n", record_good,
         {"1.2.3.4", "bob", date, "\"GET /a.html\"", 200, 512, "\"-\"", "\"Mozilla/4.0 (compatible)\""}},
        {"last line without a newline", combined, record_good,
         {"1.2.3.4", "bob", date, "\"GET /a.html\"", 200, 512, "\"-\"", "\"Mozilla/4.0 (compatible)\""}},
        {"NUL byte ends the line early", clf_head + "\"GET / HTTP/1.0\" 200 5" + std::string(1, '\0') + " \"r\" \"a\"\n",
         record_good, {"1.2.3.4", "bob", date, "\"GET /\"", 200, 5, "", ""}},
        {"status too large saturates", clf_head + "\"GET / HTTP/1.0\" 99999999999 18446744073709551616\n",
         record_good, {nullptr, nullptr, nullptr, "\"GET /\"", 2147483647, UINT64_MAX, "", ""}},
        {"date without [", "1.2.3.4 - - 10/Oct/2013:13:55:36 \"GET / HTTP/1.0\" 200 5\n", record_bad, {}},
        {"date with - as fourth character", "1.2.3.4 - - [10-Oct-2013:13:55:36 -0700] \"GET /\" 200 5\n",
         record_bad, {}},
        {"request without a quote", clf_head + "GET /a.html 200 5\n", record_bad, {}},
        {"line ends after the date", clf_head + "\n", record_bad, {}},
        {"line ends after the request", clf_head + "\"GET / HTTP/1.0\"\n", record_bad, {}},
        {"line ends after the identity", "1.2.3.4 -\n", record_bad, {}},
        {"empty line", "\n", record_bad, {}},
        {"format header", "format=%Ses->client.ip% - %Req->vars.auth-user%\n", record_bad, {}},
        {"comment", "# a comment\n", record_bad, {}},
        {"binary garbage", "\x01\xff[\x80\"\x7f\x02 \x03/\"\x04\n", record_bad, {}},
    };
    // All cases share the fixture's log_rec; each check compares only what its case lists, plus
    // status, bytes and search words.
    for (const parse_case& c : cases) check(c);
}

// Limits, as the substrings below show: host 255 characters, user 63, date 28, referrer 1023,
// agent 127. Each cut prints one warning, except the agent, which is cut without a word.
TEST_F(ParseTest, CommonFormatCutsOversizedFieldsWithOneWarningEach) {
    // Warnings reach standard error only at verbosity_errors or above; SetUp left the level
    // silent.
    settings.Verbosity = verbosity_errors;
    const std::string host(300, 'h');
    const std::string user(70, 'u');
    const std::string referrer = "\"" + std::string(1100, 'r') + "\"";
    const std::string agent = "\"" + std::string(200, 'a') + "\"";
    const struct {
        const char* name;
        std::string line;
        const char* warning;
    } rows[] = {
        {"host", host + " - bob [10/Oct/2013:13:55:36 -0700] \"GET / HTTP/1.0\" 200 5\n",
         "Warning: Truncating oversized hostname\n"},
        {"user", "1.2.3.4 - " + user + " [10/Oct/2013:13:55:36 -0700] \"GET / HTTP/1.0\" 200 5\n",
         "Warning: Truncating oversized username\n"},
        {"date", "1.2.3.4 - - [10/Oct/2013:13:55:36 -0700 extra] \"GET / HTTP/1.0\" 200 5\n",
         "Warning: Truncating oversized date field\n"},
        {"referrer", clf_head + "\"GET / HTTP/1.0\" 200 5 " + referrer + " \"ua\"\n",
         "Warning: Truncating oversized referrer field\n"},
        {"agent, silently", clf_head + "\"GET / HTTP/1.0\" 200 5 \"-\" " + agent + "\n", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new capture per row, so each row's text holds that parse's warning alone.
        stream_capture err(2);
        ASSERT_EQ(parse(r.line), record_good);
        EXPECT_EQ(err.text(), r.warning);
        // A cut field must not shift the later ones: status and bytes still come out right on
        // every row.
        EXPECT_EQ(log_rec.status, 200);
        EXPECT_EQ(log_rec.bytes, 5u);
    }
    // The cut values, field by field.
    settings.Verbosity = verbosity_silent;
    parse(rows[0].line);
    // The 300-character host keeps its first 255 characters; the user after it is read normally.
    EXPECT_EQ(std::string(log_rec.host), host.substr(0, 255));
    EXPECT_STREQ(log_rec.user, "bob");
    parse(rows[1].line);
    // The 70-character user keeps 63; the date after it is still found whole.
    EXPECT_EQ(std::string(log_rec.user), user.substr(0, 63));
    EXPECT_STREQ(log_rec.date_text, "[10/Oct/2013:13:55:36 -0700]");
    parse(rows[2].line);
    // The date is cut at 28 characters, the length of a whole "[10/Oct/2013:13:55:36 -0700]",
    // leaving the trailing blank and no closing bracket; the request is still read after it.
    EXPECT_STREQ(log_rec.date_text, "[10/Oct/2013:13:55:36 -0700 ");
    EXPECT_STREQ(log_rec.request, "\"GET /\"");
    parse(rows[3].line);
    // The 1102-character quoted referrer keeps its first 1023 characters, opening quote included
    // and closing quote lost; the agent after it is intact.
    EXPECT_EQ(std::string(log_rec.referrer), referrer.substr(0, 1023));
    EXPECT_STREQ(log_rec.user_agent, "\"ua\"");
    parse(rows[4].line);
    // The 202-character quoted agent keeps its first 127.
    EXPECT_EQ(std::string(log_rec.user_agent), agent.substr(0, 127));
}

// A user field that the line's newline stops before any "[" was cut short of
// the date like one stopped by its limit: warned, then the line is bad (no
// date). A line that ends inside the identity has nothing left for a user.
TEST_F(ParseTest, CommonFormatUserStoppedByTheLineEnd) {
    // Without this level neither form of the warning would be printed.
    settings.Verbosity = verbosity_errors;
    const struct {
        const char* line;
        const char* warning;
        const char* debug_warning;
    } rows[] = {
        {"1.2.3.4 - bob\n", "Warning: Truncating oversized username\n",
         "Warning: Truncating oversized username: bob\n\n"},
        {"1.2.3.4 - John Smith\n", "Warning: Truncating oversized username\n",
         "Warning: Truncating oversized username: John Smith\n\n"},
        {"1.2.3.4 -\n", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // Each row is parsed twice, plain then with Debug, which adds the user text to the
        // warning; the expected debug text ends in two newlines.
        for (bool debug : {false, true}) {
            settings.Debug = debug;
            stream_capture err(2);
            EXPECT_EQ(parse(r.line), record_bad);
            EXPECT_EQ(err.text(), debug ? r.debug_warning : r.warning);
        }
    }
}

// The 256-character host is one over the 255 limit, so it is cut and warned about.
TEST_F(ParseTest, WarningsFollowVerbosityAndDebug) {
    const std::string line = std::string(256, 'h') + " - - [10/Oct/2013:13:55:36 -0700] \"GET /\" 200 5\n";
    {
        stream_capture err(2);
        // SetUp's silent level suppresses the warning entirely.
        parse(line);
        EXPECT_EQ(err.text(), "");  // Verbosity 0
    }
    settings.Verbosity = verbosity_normal;
    settings.Debug = true;
    stream_capture err(2);
    parse(line);
    // With Debug the warning names the whole host as logged, all 256 characters, not the cut
    // value.
    EXPECT_EQ(err.text(), "Warning: Truncating oversized hostname: " + std::string(256, 'h') + "\n");
}

// 4095 bytes is the longest line parse() passes on. clf_head is 43 characters and the tail 17, so
// the request keeps 4095 - 43 - 17 = 4035 characters of "\"GET /x…x", plus the closing quote put
// back: 4036.
TEST_F(ParseTest, LongestLineKeepsEveryFieldInItsSlot) {
    // 4095 characters, the request taking nearly all of them.
    std::string line = clf_head + "\"GET /";
    const std::string tail = " HTTP/1.0\" 200 5\n";
    line += std::string(4095 - line.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(line.size(), 4095u);
    ASSERT_EQ(parse(line), record_good);
    EXPECT_EQ(std::strlen(log_rec.request), 4095 - clf_head.size() - tail.size() + 1);
    EXPECT_EQ(log_rec.bytes, 5u);
}

// ------------------------------------------------------------------ FTP

const std::string ftp_line = "Mon Oct  1 12:34:56 2013 3 ftp.example.org 1024 /pub/a.txt b _ o r anonymous ftp 0 * c\n";

// Replaces the first occurrence only; from must be in line, since std::string::replace throws
// out_of_range when find gives npos.
std::string with(std::string line, const std::string& from, const std::string& to) {
    return line.replace(line.find(from), from.size(), to);
}

TEST_F(ParseTest, FtpTransferLines) {
    // xferlog line: five date words, transfer time, host, size, file, type, action, direction,
    // access mode, user, service, authentication, user id and completion status.
    settings.LogType = log_ftp;
    const char* date = "[01/Oct/2013:12:34:56 -0000]";
    // Direction "o" reads as GET and "i" as POST; completion "i" gives status 206, "c" gives 200.
    // The date comes out as "[01/Oct/2013:12:34:56 -0000]". A blank host becomes "NONE", a
    // non-numeric size 0, and a line ending after the transfer time still yields a record with an
    // empty user and "\"GET \"". Years 1990 to 2100 and days 1 to 31 are accepted, and the time
    // must be hh:mm:ss with colons.
    const parse_case cases[] = {
        {"outgoing, complete", ftp_line, record_good,
         {"ftp.example.org", "anonymous", date, "\"GET /pub/a.txt\"", 200, 1024, "", ""}},
        {"incoming", with(ftp_line, " o r ", " i r "), record_good,
         {"ftp.example.org", "anonymous", date, "\"POST /pub/a.txt\"", 200, 1024, "", ""}},
        {"incomplete", with(ftp_line, "* c\n", "* i\n"), record_good,
         {"ftp.example.org", "anonymous", date, "\"GET /pub/a.txt\"", 206, 1024, "", ""}},
        {"incomplete with CRLF", with(ftp_line, "* c\n", "* i\r\n"), record_good,
         {"ftp.example.org", "anonymous", date, "\"GET /pub/a.txt\"", 206, 1024, "", ""}},
        {"tabs and runs of blanks", "Mon\tOct 1  12:34:56\t2013   3 h 7  /f  b  _  o r u ftp 0 * c\n", record_good,
         {"h", "u", date, "\"GET /f\"", 200, 7, "", ""}},
        {"blank host", with(ftp_line, " 3 ftp.example.org ", " 3  "), record_good,
         {"NONE", "anonymous", date, "\"GET /pub/a.txt\"", 200, 1024, "", ""}},
        {"short line", "Mon Oct  1 12:34:56 2013 3\n", record_good,
         {"NONE", "", date, "\"GET \"", 200, 0, "", ""}},
        {"non-numeric size", with(ftp_line, " 1024 ", " big "), record_good,
         {"ftp.example.org", "anonymous", date, "\"GET /pub/a.txt\"", 200, 0, "", ""}},
        {"year 1990", with(ftp_line, "2013", "1990"), record_good,
         {nullptr, nullptr, "[01/Oct/1990:12:34:56 -0000]", nullptr, 200, 1024, "", ""}},
        {"year 2100, day 31", with(with(ftp_line, "2013", "2100"), "  1 ", " 31 "), record_good,
         {nullptr, nullptr, "[31/Oct/2100:12:34:56 -0000]", nullptr, 200, 1024, "", ""}},
        {"year 1989", with(ftp_line, "2013", "1989"), record_bad, {}},
        {"year 2101", with(ftp_line, "2013", "2101"), record_bad, {}},
        {"day 0", with(ftp_line, "  1 ", "  0 "), record_bad, {}},
        {"day 32", with(ftp_line, "  1 ", " 32 "), record_bad, {}},
        {"time with dots", with(ftp_line, "12:34:56", "12.34.56"), record_bad, {}},
        {"time too short", with(ftp_line, "12:34:56", "12:34"), record_bad, {}},
        {"header line", "xferlog transfer log\n", record_bad, {}},
        {"empty line", "\n", record_bad, {}},
    };
    // Cases follow one another on the same fixture with LogType left at log_ftp.
    for (const parse_case& c : cases) check(c);
}

// The blank-host warning depends on Debug alone: Verbosity stays at SetUp's silent level in both
// parses.
TEST_F(ParseTest, FtpBlankHostWarnsOnlyWithDebug) {
    settings.LogType = log_ftp;
    const std::string line = with(ftp_line, " 3 ftp.example.org ", " 3  ");
    {
        stream_capture err(2);
        parse(line);
        EXPECT_EQ(err.text(), "");
    }
    settings.Debug = true;
    stream_capture err(2);
    parse(line);
    // The same line as the first parse; only Debug changed between them.
    EXPECT_EQ(err.text(), "Warning: Blank hostname found!\n");
}

// ---------------------------------------------------------------- proxy

// 1381234567 is 2013-10-08 12:16:07 UTC: 15986 days (2013-01-01 is day
// 15706, plus 273 days to October 1st, plus 7) and 44167 seconds.
const std::string squid_line =
    "1381234567.123    410 10.1.2.3 TCP_MISS/200 1234 GET http://h/a/b.html - DIRECT/10.0.0.1 text/html\n";

TEST_F(ParseTest, ProxyLines) {
    // Fields: time, elapsed, client, result/status, bytes, method, URL, user, hierarchy, content
    // type.
    settings.LogType = log_squid;
    const char* date = "[08/Oct/2013:12:16:07 -0000]";
    // The seconds and fraction are read past 32 bits: 4102444800 gives 1 January 2100. A line must
    // reach the user field; one stopping after the URL, even with a trailing blank, is bad.
    const parse_case cases[] = {
        {"whole line", squid_line, record_good,
         {"10.1.2.3", "-", date, "\"GET http://h/a/b.html\"", 200, 1234, "", ""}},
        {"result without /", with(squid_line, "TCP_MISS/200", "TCP_MISS"), record_good,
         {"10.1.2.3", "-", date, "\"GET http://h/a/b.html\"", 1234, 1234, "", ""}},
        {"time beyond 32 bits", with(squid_line, "1381234567.123", "4102444800.5"), record_good,
         {"10.1.2.3", "-", "[01/Jan/2100:00:00:00 -0000]", nullptr, 200, 1234, "", ""}},
        {"user name", with(squid_line, " - DIRECT", " alice DIRECT"), record_good,
         {"10.1.2.3", "alice", date, nullptr, 200, 1234, "", ""}},
        {"ends with the user", "1381234567 1 10.1.2.3 TCP_HIT/304 0 GET http://h/ bob\n", record_good,
         {"10.1.2.3", "bob", date, "\"GET http://h/\"", 304, 0, "", ""}},
        {"CRLF", with(squid_line, "text/html\n", "text/html\r\n"), record_good,
         {"10.1.2.3", "-", date, "\"GET http://h/a/b.html\"", 200, 1234, "", ""}},
        {"cut after the URL", "1381234567.123 410 10.1.2.3 TCP_MISS/200 1234 GET http://h/a/b.html\n",
         record_bad, {}},
        {"cut after the URL and a blank", "1381234567.123 410 10.1.2.3 TCP_MISS/200 1234 GET http://h/a \n",
         record_bad, {}},
        {"short line", "1381234567.123 410\n", record_bad, {}},
        {"empty line", "\n", record_bad, {}},
    };
    for (const parse_case& c : cases) check(c);
}

TEST_F(ParseTest, ProxyUrlTrimming) {
    settings.LogType = log_squid;
    settings.Verbosity = verbosity_errors;
    const struct {
        int trim;
        const char* url;
        const char* request;
    } rows[] = {
        {0, "http://h/a/b.html", "\"GET http://h/a/b.html\""},
        {1, "http://h/a/b.html", "\"GET http://h\""},
        {2, "http://h/a/b.html", "\"GET http://h/a\""},
        {3, "http://h/a/b.html", "\"GET http://h/a/b.html\""},
        {3, "http://h/a", "\"GET http://h/a\""},
        {1, "h", "\"GET h\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.trim) + " " + r.url);
        settings.TrimSquidURL = r.trim;
        stream_capture err(2);
        ASSERT_EQ(parse(with(squid_line, "http://h/a/b.html", r.url)), record_good);
        // Trimming must not print anything, even at verbosity_errors.
        EXPECT_EQ(err.text(), "");
        EXPECT_STREQ(log_rec.request, r.request);
        // Changing the URL's length must not shift the user field that follows it.
        EXPECT_STREQ(log_rec.user, "-");
    }
}

TEST_F(ParseTest, ProxyLongestRequestKeepsItsClosingQuote) {
    settings.LogType = log_squid;
    settings.Verbosity = verbosity_errors;
    // head is 37 characters; the method of 2000 "M" and one blank bring it to 2038, and the URL
    // fills what is left before " -\n": 4095 - 2038 - 3 = 2054 characters.
    const std::string head = "1381234567 1 10.1.2.3 TCP_MISS/200 1 ";
    std::string line = head + std::string(2000, 'M') + " ";
    line += std::string(4095 - line.size() - 3, 'u') + " -\n";
    ASSERT_EQ(line.size(), 4095u);
    stream_capture err(2);
    ASSERT_EQ(parse(line), record_good);
    EXPECT_EQ(err.text(), "");
    const std::size_t n = std::strlen(log_rec.request);
    // Quote, 2000-character method, blank, 2054-character URL and closing quote: 2000 + 2054 + 3 =
    // 4057 characters.
    EXPECT_EQ(n, 2000 + (4095 - head.size() - 2001 - 3) + 3);
    EXPECT_LE(n, 4095u);
    // The closing quote must survive even though the request is nearly as long as the line.
    EXPECT_EQ(log_rec.request[n - 1], '"');
}

// ------------------------------------------------------------------ W3C

const std::string w3c_fields =
    "#Fields: date time c-ip cs-method cs-uri-stem cs-uri-query sc-status sc-bytes cs(User-Agent)\n";
const std::string w3c_data = "2013-10-01 12:00:00 10.1.2.3 GET /a.asp x=1 200 512 Mozilla/4.0+(compatible)\n";

TEST_F(ParseTest, W3cDirectiveAndDataLines) {
    settings.LogType = log_w3c;
    // SetUp cleared the column table, so no data line can be read yet.
    EXPECT_EQ(parse(w3c_data), record_bad) << "data before any directive";
    // The directive is answered as bad yet still sets the nine columns the cases below use.
    EXPECT_EQ(parse(w3c_fields), record_bad) << "a directive is not a record";
    const char* date = "[01/Oct/2013:12:00:00 -0000]";
    // The request is built as method, stem and "?query"; a query of "-" adds nothing, a method of
    // "-" reads NONE, a byte count of "-" gives 0, and "+" in the stem and agent becomes a blank.
    // Absent user and referrer come out empty. 24:00:01 rolls into the next day, and a two-digit
    // year is counted from 1900. A line must have exactly as many columns as the table, and two
    // blanks make an empty extra column.
    const parse_case cases[] = {
        {"with query", w3c_data, record_good,
         {"10.1.2.3", "", date, "\"GET /a.asp?x=1\"", 200, 512, "", "Mozilla/4.0 (compatible)"}},
        {"query -", with(w3c_data, " x=1 ", " - "), record_good,
         {"10.1.2.3", "", date, "\"GET /a.asp\"", 200, 512, "", nullptr}},
        {"CRLF", with(w3c_data, "\n", "\r\n"), record_good,
         {"10.1.2.3", "", date, "\"GET /a.asp?x=1\"", 200, 512, "", "Mozilla/4.0 (compatible)"}},
        {"method -, bytes -, blank in the stem", with(with(w3c_data, "GET /a.asp", "- /a+b.asp"), " 512 ", " - "),
         record_good, {nullptr, nullptr, nullptr, "\"NONE /a b.asp?x=1\"", 200, 0, "", nullptr}},
        {"date past midnight", with(w3c_data, "2013-10-01 12:00:00", "2013-12-31 24:00:01"), record_good,
         {nullptr, nullptr, "[01/Jan/2014:00:00:01 -0000]", nullptr, 200, 512, "", nullptr}},
        {"two-digit year from 1900", with(w3c_data, "2013-10-01", "99-10-01"), record_good,
         {nullptr, nullptr, "[01/Oct/1999:12:00:00 -0000]", nullptr, 200, 512, "", nullptr}},
        // A day past its month's end is kept as logged, for the date check
        // to reject, instead of becoming a day of the next month.
        {"29 February of a common year", with(w3c_data, "2013-10-01", "2013-02-29"), record_good,
         {nullptr, nullptr, "[29/Feb/2013:12:00:00 -0000]", nullptr, 200, 512, "", nullptr}},
        {"31 April", with(w3c_data, "2013-10-01 12:00:00", "2013-04-31 23:59:59"), record_good,
         {nullptr, nullptr, "[31/Apr/2013:23:59:59 -0000]", nullptr, 200, 512, "", nullptr}},
        {"29 February of 2100", with(w3c_data, "2013-10-01", "2100-02-29"), record_good,
         {nullptr, nullptr, "[29/Feb/2100:12:00:00 -0000]", nullptr, 200, 512, "", nullptr}},
        {"day 32 of a two-digit year", with(w3c_data, "2013-10-01", "99-12-32"), record_good,
         {nullptr, nullptr, "[32/Dec/1999:12:00:00 -0000]", nullptr, 200, 512, "", nullptr}},
        {"one column more", with(w3c_data, " 512 ", " 512 7 "), record_bad, {}},
        {"one column less", with(w3c_data, " x=1 ", " "), record_bad, {}},
        {"two blanks make a column", with(w3c_data, " x=1 ", " x=1  "), record_bad, {}},
        {"date with one -", with(w3c_data, "2013-10-01", "2013-10"), record_bad, {}},
        {"time with one :", with(w3c_data, "12:00:00", "12:00"), record_bad, {}},
        {"other directive", "#Version: 1.0\n", record_bad, {}},
        {"empty line", "\r\n", record_bad, {}},
    };
    // LogType and the column table set above hold for every case in the list.
    for (const parse_case& c : cases) check(c);
}

// Proxy times and W3C (UTC) times are shown in the machine's local time, two
// hours east of UTC here. The seconds differ from the other cases' so that no
// earlier conversion is reused.
TEST_F(ParseTest, ProxyAndW3cDatesInLocalTime) {
    // POSIX form: zone EET, two hours east of UTC.
    setenv("TZ", "EET-2", 1);
    tzset();
    settings.LogType = log_squid;
    // 1381234568 is 2013-10-08 12:16:08 UTC (see squid_line).
    check({"proxy", with(squid_line, "1381234567.123", "1381234568.5"), record_good,
           {"10.1.2.3", "-", "[08/Oct/2013:14:16:08 -0000]", nullptr, 200, 1234, "", ""}});
    settings.LogType = log_w3c;
    // Declares the columns again, since SetUp cleared them for this test.
    parse(w3c_fields);
    check({"w3c", with(w3c_data, "2013-10-01 12:00:00", "2013-12-31 23:30:09"), record_good,
           {"10.1.2.3", "", "[01/Jan/2014:01:30:09 -0000]", "\"GET /a.asp?x=1\"", 200, 512, "", nullptr}});
    // A leap day is converted like any other day; an impossible one is not.
    check({"w3c leap day", with(w3c_data, "2013-10-01 12:00:00", "2012-02-29 23:30:10"), record_good,
           {nullptr, nullptr, "[01/Mar/2012:01:30:10 -0000]", nullptr, 200, 512, "", nullptr}});
    // 2013 has no 29 February, so the time is kept as logged, unshifted.
    check({"w3c 29 February 2013", with(w3c_data, "2013-10-01 12:00:00", "2013-02-29 23:30:11"), record_good,
           {nullptr, nullptr, "[29/Feb/2013:23:30:11 -0000]", nullptr, 200, 512, "", nullptr}});
    // Puts the zone back to UTC for the rest of the program, as SetUp would.
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST_F(ParseTest, W3cColumnsRedeclaredByEachDirective) {
    settings.LogType = log_w3c;
    parse(w3c_fields);
    // The first table reads the nine-column line.
    ASSERT_EQ(parse(w3c_data), record_good);

    // The new table replaces the old one: the nine-column line no longer fits.
    EXPECT_EQ(parse("#Fields: c-ip cs-uri-stem cs(Referer) cs-username\n"), record_bad);
    // The same line now has nine columns against a four-column table.
    EXPECT_EQ(parse(w3c_data), record_bad);
    // No date or time column: day 0 of January 1900 at midnight; no method
    // column: the method reads NONE.
    check({"second table", "10.9.9.9 /b.html http://r/ carol\n", record_good,
           {"10.9.9.9", "carol", "[31/Dec/1899:00:00:00 -0000]", "\"NONE /b.html\"", 0, 0, "http://r/", ""}});

    // A name given twice keeps its later column.
    parse("#Fields: cs-uri-stem cs-uri-stem\n");
    // The stem is "/second", the later column's text; no c-ip or username column leaves host and
    // user empty.
    check({"repeated name", "/first /second\n", record_good,
           {"", "", nullptr, "\"NONE /second\"", 0, 0, "", ""}});

    // Without a stem column every line is bad; so with a directive naming nothing.
    parse("#Fields: c-ip\n");
    // With c-ip alone a line can never build a request.
    EXPECT_EQ(parse("10.1.2.3\n"), record_bad);
    parse("#Fields:\n");
    // An empty directive leaves no columns, so nothing is read.
    EXPECT_EQ(parse("x\n"), record_bad);

    // Only "#Fields:" itself declares columns.
    parse("#Fields: cs-uri-stem\n");
    // Neither line is taken as a directive, so "#Fields: cs-uri-stem" stays in force, as the next
    // check shows.
    EXPECT_EQ(parse("#Fieldsdate time\n"), record_bad);
    EXPECT_EQ(parse("#Fields:x date time\n"), record_bad);
    check({"table kept", "/kept\n", record_good, {"", "", nullptr, "\"NONE /kept\"", 0, 0, "", ""}});
}

// ------------------------------------------------- every type, hostile lines

TEST_F(ParseTest, HostileLinesNeverReadOutsideTheLine) {
    // Edge inputs: lines of 4095 quotes or brackets with no newline, a line all blanks, a
    // directive padded to 4095 bytes, a NUL as the first byte, an unclosed bracket and a request
    // cut short.
    const std::string lines[] = {
        std::string(4095, '"'),
        std::string(4095, '['),
        std::string(4094, ' ') + "\n",
        "#Fields: " + std::string(4086, ' '),
        std::string("\x00\n", 2),
        "[" + std::string(4000, 'x'),
        "\"GET HTTP/",
    };
    std::vector<std::string> noise(std::begin(lines), std::end(lines));
    // A fixed seed makes the same noise on every run, so a failing line number points to the same
    // line each time.
    uint32_t seed = 12345;
    // Lines of random bytes drawn mostly from the characters the parsers
    // look at, so that quotes, brackets and separators meet in every order;
    // no newline inside, as the reader never hands one out mid-line.
    const char alphabet[] = " \t\"[]()\\/:-+#i0123456789\rxHTTP/\x80\xff";
    // Lengths follow 1 + (i * 13 % 400), ranging 1 to 400; i = 31 gives 1 + 403 % 400 = 4.
    for (int i = 0; i < 300; ++i) {
        std::string line;
        const int n = 1 + i * 13 % 400;
        for (int j = 0; j < n; ++j) {
            // The well-known rand() linear congruential step; the higher bits from shift 16 vary
            // more than the low ones.
            seed = seed * 1103515245u + 12345u;
            // sizeof minus one leaves out the terminating NUL from the choice.
            line += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        noise.push_back(line + "\n");
    }
    // The same noise is read as each of the four formats in turn.
    for (log_type type : {log_clf, log_ftp, log_squid, log_w3c}) {
        settings.LogType = type;
        // Gives the W3C parser a five-column table; for the other formats this is simply one more
        // line.
        parse("#Fields: date time c-ip cs-uri-stem cs(User-Agent)\n");
        for (std::size_t i = 0; i < noise.size(); ++i) {
            const int code = parse(noise[i]);
            // Any other return value fails, whatever the line.
            EXPECT_TRUE(code == record_good || code == record_bad);
            // Checked after bad parses too: whatever the parser left in a slot must not reach past
            // the line's newline.
            for (const char* slot : {log_rec.host, log_rec.date_text, log_rec.request, log_rec.referrer,
                                     log_rec.user_agent, log_rec.user})
                EXPECT_EQ(std::strchr(slot, '\n'), nullptr) << "type " << type << " line " << i;
            // The request can never grow beyond the longest line.
            EXPECT_LE(std::strlen(log_rec.request), 4095u);
        }
    }
}

// The single-pass reading of ordinary common/combined lines must give, byte
// for byte, the record the general splitter and parser give, and must leave
// to them every line it is not sure of. Each line is read both ways from its
// own copy; "plain" says whether the single pass is expected to take it.
struct plain_case {
    // Tags failures through SCOPED_TRACE.
    const char* name;
    std::string line;
    // Whether parse_clf_plain is expected to take the line rather than leave it to parse_clf.
    bool plain;
};

// Zeroed records on the heap (a record is some 6 kB).
struct record_pair {
    // Value-initialised, so every byte starts at zero and later comparisons see only what the
    // parsers wrote.
    log_record single{}, general{};
};

// Returns whether the single pass took line; fails when it changed the line
// or its record differs from the general one.
bool read_both_ways(const std::string& line, record_pair& r) {
    // Zeroes both records again, so a line cannot pass because of bytes left by an earlier call.
    r = record_pair{};
    std::string uncut = line;
    // A copy kept apart to prove the single pass wrote nothing into the line.
    const std::string before = uncut;
    // Given the length, not a terminator, so the single pass must stop at the size itself.
    const bool took = parse_clf_plain(uncut.data(), uncut.size(), r.single);
    EXPECT_EQ(uncut, before) << "the single pass must not cut the line";
    // The general parser cuts its input, so it gets its own NUL-terminated copy.
    std::vector<char> cut(line.begin(), line.end());
    cut.push_back('\0');
    const int code = parse_clf(cut.data(), line.size(), r.general);
    // A declined line is not compared; only lines the single pass takes must match.
    if (took) {
        EXPECT_EQ(code, record_good);
        // memcmp over the whole record means even bytes past each string's terminator must agree,
        // not just the visible text.
        EXPECT_EQ(std::memcmp(&r.single, &r.general, sizeof(log_record)), 0)
            << "host '" << r.single.host << "' / '" << r.general.host << "', request '" << r.single.request
            << "' / '" << r.general.request << "', agent '" << r.single.user_agent << "' / '"
            << r.general.user_agent << "'";
    }
    return took;
}

// A record parsed after another holds nothing of it, byte for byte, whether
// the parse clears what the last one wrote or the caller cleared it after
// use; the fields that record processing fills later (search words) and
// shortens in place are cleared too.
TEST_F(ParseTest, ARecordKeepsNothingOfTheOneBefore) {
    const std::string long_line = "www." + std::string(200, 'h') + ".example - " + std::string(40, 'u') +
                                  " [10/Oct/2013:13:55:36 -0700] \"GET /" + std::string(300, 'p') +
                                  "?q=1 HTTP/1.1\" 200 2326 \"http://" + std::string(400, 'r') + "/\" \"" +
                                  std::string(120, 'a') + "\"\n";
    const std::string short_line = "h - - [11/Oct/2013:01:02:03 +0000] \"GET / HTTP/1.0\" 304 -\n";
    // Each parse gets its own NUL-terminated copy, since the parser cuts the line it reads.
    auto parse_into = [](const std::string& line, log_record& rec, record_clearing& c) {
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back('\0');
        return parse_record(copy.data(), rec, c, nullptr);
    };
    auto dirty_after_use = [](log_record& rec) {
        // Fills all of search_words except its last byte, which stays the terminator.
        std::memset(rec.search_words, 's', sizeof rec.search_words - 1);
        rec.user_agent[3] = '\0';  // shortened in place, its old tail left behind
    };
    struct records {
        log_record fresh{}, reparsed{}, cleared{}, cleared_then_reparsed{};
    };
    auto r = std::make_unique<records>();
    // The reference: the short line parsed once into a zeroed record, with a clearing that also
    // gets true as its third value.
    record_clearing fresh_c{sizeof r->fresh.request, sizeof r->fresh.referrer, true};
    ASSERT_EQ(parse_into(short_line, r->fresh, fresh_c), record_good);

    // Way one: the long line, use, then the short line with no clearing call between.
    record_clearing c1{sizeof r->reparsed.request, sizeof r->reparsed.referrer};
    ASSERT_EQ(parse_into(long_line, r->reparsed, c1), record_good);
    dirty_after_use(r->reparsed);
    ASSERT_EQ(parse_into(short_line, r->reparsed, c1), record_good);

    // Way two: the long line, use, clear_parsed_record, then the short line.
    record_clearing c2{sizeof r->cleared.request, sizeof r->cleared.referrer};
    ASSERT_EQ(parse_into(long_line, r->cleared, c2), record_good);
    dirty_after_use(r->cleared);
    clear_parsed_record(r->cleared, c2);
    ASSERT_EQ(parse_into(short_line, r->cleared, c2), record_good);

    // Cleared, then parsed twice: the second parse must clear again.
    record_clearing c3{sizeof r->cleared_then_reparsed.request, sizeof r->cleared_then_reparsed.referrer};
    clear_parsed_record(r->cleared_then_reparsed, c3);
    ASSERT_EQ(parse_into(long_line, r->cleared_then_reparsed, c3), record_good);
    dirty_after_use(r->cleared_then_reparsed);
    ASSERT_EQ(parse_into(short_line, r->cleared_then_reparsed, c3), record_good);

    // Guards against a reference that is itself empty, which would make the comparisons below
    // prove nothing.
    EXPECT_STREQ(r->fresh.host, "h");
    // Every byte must match, so any leftover of the long line's 200-character host, 300-character
    // path, referrer or agent, or of the dirty search words, fails.
    for (const log_record* rec : {&r->reparsed, &r->cleared, &r->cleared_then_reparsed})
        EXPECT_EQ(std::memcmp(rec, &r->fresh, sizeof(log_record)), 0);
}

TEST_F(ParseTest, SinglePassEqualsTheGeneralWayOrDeclines) {
    const std::string base_head = "192.0.2.7 - alice [10/Oct/2013:13:55:36 -0700] ";
    const std::string req = "\"GET /a.html HTTP/1.1\" ";
    // Taken: ordinary lines with or without newline, a 62-character user with the blank before the
    // date (63 in all), a 255-character host, a 1023-character quoted referrer, an agent cut at
    // 127, extra fields after the agent, huge numbers and bytes above 127. Declined: one character
    // more in user, host or referrer, tabs, double blanks, escapes, unclosed quotes, stray or
    // nested brackets, a 29-character or short date, a non-numeric status, a line ending after the
    // status, a NUL in a field and a trailing blank.
    const plain_case cases[] = {
        {"combined", base_head + req + "200 2326 \"http://x.example/\" \"Mozilla/5.0 (X11)\"\n", true},
        {"common", base_head + req + "200 2326\n", true},
        {"common, no newline", base_head + req + "304 -", true},
        {"combined, no newline", base_head + req + "200 1 \"-\" \"A\"", true},
        {"user with blanks", "h - John Smith [10/Oct/2013:13:55:36 -0700] " + req + "200 1\n", true},
        {"empty user", "h - [10/Oct/2013:13:55:36 -0700] " + req + "200 1\n", true},
        {"user of 63", "h - " + std::string(63, 'u') + " [10/Oct/2013:13:55:36 -0700] " + req + "200 1\n", false},
        {"user region of 63", "h - " + std::string(62, 'u') + " [10/Oct/2013:13:55:36 -0700] " + req + "200 1\n", true},
        {"host of 255", std::string(255, 'h') + " - - [10/Oct/2013:13:55:36 -0700] " + req + "200 1\n", true},
        {"host of 256", std::string(256, 'h') + " - - [10/Oct/2013:13:55:36 -0700] " + req + "200 1\n", false},
        {"agent of 200 is cut", base_head + req + "200 1 \"-\" \"" + std::string(200, 'a') + "\"\n", true},
        {"referrer of 1023", base_head + req + "200 1 \"" + std::string(1021, 'r') + "\" \"A\"\n", true},
        {"referrer of 1024", base_head + req + "200 1 \"" + std::string(1022, 'r') + "\" \"A\"\n", false},
        {"field after the agent", base_head + req + "200 1 \"-\" \"A\" \"extra\"\n", true},
        {"empty request", base_head + "\"\" 400 0 \"-\" \"-\"\n", true},
        {"request with HTTP twice", base_head + "\"GET /HTTP/x HTTP/1.0\" 200 1\n", true},
        {"tab separator", "192.0.2.7\t- - [10/Oct/2013:13:55:36 -0700] " + req + "200 1\n", false},
        {"two blanks", "192.0.2.7  - - [10/Oct/2013:13:55:36 -0700] " + req + "200 1\n", false},
        {"escaped quote", base_head + "\"GET /a\\\" HTTP/1.0\" 200 1\n", false},
        {"unclosed agent", base_head + req + "200 1 \"-\" \"Mozilla\n", false},
        {"bracket in the host", "a[b] - - [10/Oct/2013:13:55:36 -0700] " + req + "200 1\n", false},
        {"nested date bracket", "h - - [10/[Oct]/2013:13:55:36 -0700] " + req + "200 1\n", false},
        {"date of 29", "h - - [10/Oct/2013:13:55:36 -07000] " + req + "200 1\n", false},
        {"short date", "h - - [1] " + req + "200 1\n", false},
        {"status after a vertical tab", base_head + req + "\v 200 1\n", false},
        {"status not a number", base_head + req + "abc 1\n", false},
        {"bytes a dash", base_head + req + "200 - \"-\" \"-\"\n", true},
        {"huge numbers", base_head + req + "99999999999 99999999999999999999999 \"-\" \"-\"\n", true},
        {"line ends after the status", base_head + req + "200\n", false},
        {"zero byte in the referrer", base_head + req + "200 1 \"a" + std::string(1, '\0') + "b\" \"A\"\n", false},
        {"bytes above 127", "h\xe9 - - [10/Oct/2013:13:55:36 -0700] \"GET /\xff HTTP/1.0\" 200 1 \"\xc0\" \"\xfe\"\n",
         true},
        {"trailing blank", base_head + req + "200 1 \n", false},
    };
    // One pair reused for all cases; read_both_ways zeroes it on each call.
    record_pair r;
    for (const plain_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fails both when the single pass declines a line it should take and when it takes one it
        // should leave.
        EXPECT_EQ(read_both_ways(c.line, r), c.plain);
    }
}

TEST_F(ParseTest, SinglePassEqualsTheGeneralWayOnRealLogs) {
    // Real log files are read only when they are available.
    SKIP_WITHOUT_REAL_DATA();
    const char* logs[] = {"antlr-org-2003.log",          "ccsite-2001-03.log",     "elastic-examples-2015-05.log",
                          "lnav-bad-request-400.log",     "lnav-gpxe-2009.log",     "lnav-zanbil-shop.log",
                          "lovecoding-2020-12-ipv6.log",  "ncl2016-honeypot-2015.log",
                          "lovecoding-vhost-combined-2020-11.log", "plaso-mixed-fixture-userfield.log",
                          "rsaxvc-2021-12-yearend.log",   "rsaxvc-ssl-common-2022-01.log"};
    record_pair r;
    int lines = 0, taken = 0;
    for (const char* name : logs) {
        SCOPED_TRACE(name);
        // Each named file is read whole from the apache set.
        const std::string text = testing_support::read_file(testing_support::real_data(std::string("apache/") + name));
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            // The line keeps its newline; a last line without one runs to the end of the text.
            end = end == std::string::npos ? text.size() : end + 1;
            std::string line = text.substr(at, end - at);
            at = end;
            // Removes a carriage return just before the line's last character, turning CRLF
            // endings into LF.
            if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
            ++lines;
            taken += read_both_ways(line, r);
            // Stops at the first failure rather than reporting every later line of a large log.
            if (HasFailure()) return;
        }
    }
    // Nearly all real lines have the ordinary shape.
    EXPECT_GT(taken, lines * 9 / 10);
}

}  // namespace
