// Several logs in one run: their records are merged in time order, ties to
// the log named first, and the run leaves exactly what one run over the
// records in that order leaves (pages, graphs, history and state). The
// expected order is worked out here by a plain scan over the heads of the
// logs, independently of the program's heap.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace ts = testing_support;

namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
    return lines;
}

std::string join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l;
    return all;
}

// Seconds of the record's "[dd/Mon/yyyy:hh:mm:ss" field as a day count and
// the time of day, or -1 for a line without one.
long long record_time(const std::string& line) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const size_t open = line.find('[');
    if (open == std::string::npos) return -1;
    int d = 0, y = 0, h = 0, mi = 0, s = 0;
    char mon[4] = "";
    if (std::sscanf(line.c_str() + open, "[%d/%3s/%d:%d:%d:%d", &d, mon, &y, &h, &mi, &s) != 6) return -1;
    for (char& c : mon) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int m = 0;
    while (m < 12 && std::strcmp(months[m], mon) != 0) ++m;
    if (m == 12) return -1;
    return ((((y * 12LL + m) * 31 + d) * 24 + h % 24) * 60 + mi) * 60 + s;
}

// The merged order: always the head with the earliest time, the first log on
// a tie; a line without a time keeps its log's last time (0 at first).
std::string merged(const std::vector<std::vector<std::string>>& logs) {
    std::vector<size_t> at(logs.size(), 0);
    std::vector<long long> last(logs.size(), 0);
    auto key = [&](size_t i) {
        const long long t = record_time(logs[i][at[i]]);
        return t < 0 ? last[i] : t;
    };
    std::string out;
    for (;;) {
        size_t best = logs.size();
        for (size_t i = 0; i < logs.size(); ++i)
            if (at[i] < logs[i].size() && (best == logs.size() || key(i) < key(best))) best = i;
        if (best == logs.size()) return out;
        last[best] = key(best);
        out += logs[best][at[best]++];
    }
}

// Every file the run left in dir, by name.
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = ts::read_file(e.path().string());
    return files;
}

void expect_same_tree(const std::string& want_dir, const std::string& got_dir, const std::string& what) {
    const auto want = tree(want_dir), got = tree(got_dir);
    ASSERT_GT(want.size(), 3u) << what;
    std::vector<std::string> want_names, got_names;
    for (const auto& [name, bytes] : want) want_names.push_back(name);
    for (const auto& [name, bytes] : got) got_names.push_back(name);
    ASSERT_EQ(want_names, got_names) << what;
    for (const auto& [name, bytes] : want) EXPECT_TRUE(got.at(name) == bytes) << what << ": " << name << " differs";
}

// Compresses path with tool ("gzip", "bzip2", "zstd", "xz"), leaving path.ext.
void compress(const std::string& tool, const std::string& path) {
    const std::string cmd = tool + " -q -k -f " + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

const std::vector<std::string> incremental_run = {"-Q", "-p", "-n", "merge", "-o", "."};

ts::run_result run_in(const std::string& dir, std::vector<std::string> logs,
                      const std::vector<std::string>& before = incremental_run, const std::string& input = "") {
    std::vector<std::string> args = before;
    args.insert(args.end(), logs.begin(), logs.end());
    return ts::run_program(dir, args, input);
}

// Runs the logs merged, with and without Debug (the one-thread and the
// two-thread pass), and one log holding the expected order, and compares.
void expect_merge_equals_one_log(const std::vector<std::vector<std::string>>& parts,
                                 const std::vector<std::string>& names, const std::string& what) {
    ts::scratch_dir files, one, many, many_debug;
    ts::write_file(files.file("expected.log"), merged(parts));
    ASSERT_EQ(run_in(one.path, {files.file("expected.log")}).status, 0) << what;
    std::vector<std::string> paths;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = names[i];
        const size_t dot = name.rfind('.');
        const std::string ext = name.substr(dot + 1);
        const std::string plain = files.file(ext == "log" ? name : name.substr(0, dot));
        ts::write_file(plain, join(parts[i]));
        if (ext == "gz") compress("gzip", plain);
        if (ext == "bz2") compress("bzip2", plain);
        if (ext == "zst") compress("zstd", plain);
        if (ext == "xz") compress("xz", plain);
        paths.push_back(files.file(name));
    }
    const ts::run_result r = run_in(many.path, paths);
    ASSERT_EQ(r.status, 0) << what << r.err;
    expect_same_tree(one.path, many.path, what);
    std::vector<std::string> debug_run = incremental_run;
    debug_run.push_back("-d");
    ASSERT_EQ(run_in(many_debug.path, paths, debug_run).status, 0) << what;
    expect_same_tree(one.path, many_debug.path, what + " (one-thread pass)");
}

// The client's bucket: a split by client keeps each visitor's records in
// one log, as a load balancer with sticky sessions does.
size_t client_of(const std::string& line, size_t buckets) {
    return std::hash<std::string>{}(line.substr(0, line.find(' '))) % buckets;
}

}  // namespace

// A real log split by client into logs of mixed compression, and cut into
// rotated slices named newest first: each gives the pages, history and
// state of one run over the records in merged order. For the slices, whose
// cuts fall where the log's own order goes on, that order is the log's.
TEST(Merge, RealLogsSplitByClientAndRotatedSlices) {
    SKIP_WITHOUT_REAL_DATA();
    for (const char* name : {"apache/elastic-examples-2015-05.log", "apache/antlr-org-2003.log",
                             "apache/lovecoding-2020-12-ipv6.log"}) {
        const std::vector<std::string> lines = split_lines(ts::read_file(ts::real_data(name)));
        ASSERT_GT(lines.size(), 1000u) << name;

        std::vector<std::vector<std::string>> by_client(4);
        for (const std::string& l : lines) by_client[client_of(l, 4)].push_back(l);
        expect_merge_equals_one_log(by_client, {"a.log", "b.log.gz", "c.log.bz2", "d.log.zst"},
                                    std::string(name) + " by client");

        const size_t third = lines.size() / 3;
        std::vector<std::vector<std::string>> slices = {
            {lines.begin() + 2 * third, lines.end()},
            {lines.begin() + third, lines.begin() + 2 * third},
            {lines.begin(), lines.begin() + third}};
        expect_merge_equals_one_log(slices, {"access.log", "access.log.1.xz", "access.log.2.gz"},
                                    std::string(name) + " rotated");
    }
}

// Two logs with a record of the same second from the same client: the one
// of the log named first is counted first, so it opens the visit and is its
// entry page. Named the other way round, the other one is. And the order
// decides something: the two one-log runs differ.
TEST(Merge, EqualTimesGoToTheLogNamedFirst) {
    const std::string a =
        "10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 100\n"
        "10.0.0.2 - - [01/Mar/2024:10:00:05 +0000] \"GET /c.html HTTP/1.0\" 200 100\n";
    const std::string b =
        "10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] \"GET /b.html HTTP/1.0\" 200 100\n"
        "10.0.0.3 - - [01/Mar/2024:10:00:05 +0000] \"GET /d.html HTTP/1.0\" 404 100\n";
    ts::scratch_dir files, ab_one, ba_one, ab_many, ba_many;
    ts::write_file(files.file("a.log"), a);
    ts::write_file(files.file("b.log"), b);
    // Concatenated by hand in the order the merge must give.
    const std::string first_a = split_lines(a)[0] + split_lines(b)[0] + split_lines(a)[1] + split_lines(b)[1];
    const std::string first_b = split_lines(b)[0] + split_lines(a)[0] + split_lines(a)[1] + split_lines(b)[1];
    ts::write_file(files.file("ab.log"), first_a);
    ts::write_file(files.file("ba.log"), first_b);
    ASSERT_EQ(run_in(ab_one.path, {files.file("ab.log")}).status, 0);
    ASSERT_EQ(run_in(ba_one.path, {files.file("ba.log")}).status, 0);
    ASSERT_EQ(run_in(ab_many.path, {files.file("a.log"), files.file("b.log")}).status, 0);
    ASSERT_EQ(run_in(ba_many.path, {files.file("b.log"), files.file("a.log")}).status, 0);
    expect_same_tree(ab_one.path, ab_many.path, "a named first");
    expect_same_tree(ba_one.path, ba_many.path, "b named first");
    EXPECT_NE(ts::read_file(ab_one.file("corvalist.current")), ts::read_file(ba_one.file("corvalist.current")));
}

// An empty log among others changes nothing, and a log whose records all
// lie before the others' is simply merged in (none of its records is
// skipped as out of sequence).
TEST(Merge, EmptyLogAndEarlierLogAreMergedIn) {
    const std::string late =
        "h1 - - [02/Mar/2024:10:00:00 +0000] \"GET / HTTP/1.0\" 200 100\n"
        "h2 - - [02/Mar/2024:12:00:00 +0000] \"GET /x HTTP/1.0\" 200 100\n";
    const std::string early =
        "h3 - - [01/Mar/2024:08:00:00 +0000] \"GET /y HTTP/1.0\" 200 100\n"
        "h4 - - [01/Mar/2024:09:30:00 +0000] \"GET /z HTTP/1.0\" 200 100\n";
    ts::scratch_dir files, one, many;
    ts::write_file(files.file("late.log"), late);
    ts::write_file(files.file("early.log"), early);
    ts::write_file(files.file("empty.log"), "");
    ts::write_file(files.file("all.log"), early + late);
    ASSERT_EQ(run_in(one.path, {files.file("all.log")}).status, 0);
    const ts::run_result r = run_in(many.path, {files.file("late.log"), files.file("empty.log"), files.file("early.log")},
                                    {"-p", "-n", "merge", "-o", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 records in"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ignored"), std::string::npos) << r.out;
    expect_same_tree(one.path, many.path, "empty and earlier log");
}

// The console names each log on its own "Using logfile" line, in the order
// named; the timing line counts the records of all.
TEST(Merge, ConsoleNamesEveryLog) {
    ts::scratch_dir files, out;
    const std::string rec = "h - - [01/Mar/2024:10:00:00 +0000] \"GET / HTTP/1.0\" 200 1\n";
    ts::write_file(files.file("a.log"), rec + rec);
    ts::write_file(files.file("b.log"), rec);
    compress("gzip", files.file("b.log"));
    const ts::run_result r = ts::run_program(out.path, {"-n", "x", "-o", ".", files.file("a.log"), "-",
                                                        files.file("b.log.gz")}, rec);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string lines = "Using logfile " + files.file("a.log") + " (clf)\nUsing logfile STDIN (clf)\n" +
                              "Using logfile " + files.file("b.log.gz") + " (gzip-clf)\n";
    EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n4 records in "), std::string::npos) << r.out;
}

// Standard input with a resolver pass: it is copied into an unlinked spool
// file while the pass reads it, and the main pass reads the copy, so the
// report is written (a run that used to end after the pass with status 0 and
// no report). The run leaves what a run over the same log named on the
// command line leaves, and no spool file anywhere.
TEST(Merge, StandardInputIsSpooledForTheResolverPass) {
    SKIP_WITHOUT_REAL_DATA();
    SKIP_WITHOUT_PRIVATE_RESOLVER();
    std::string log = ts::read_file(ts::real_data("apache/ccsite-2001-04.log"));
    ASSERT_FALSE(log.empty());
    ts::scratch_dir named, piped, tmp;
    ts::write_file(named.file("access.log"), log);
    const std::vector<std::string> dns = {"-Q", "-n", "x", "-D", "dns.db", "-N", "2", "-o", "."};
    ASSERT_EQ(run_in(named.path, {"access.log"}, dns).status, 0);
    std::filesystem::remove(named.file("access.log"));
    std::filesystem::remove(named.file("dns.db"));

    setenv("TMPDIR", tmp.path.c_str(), 1);
    const ts::run_result r = run_in(piped.path, {"-"}, dns, log);
    unsetenv("TMPDIR");
    ASSERT_EQ(r.status, 0) << r.err;
    std::filesystem::remove(piped.file("dns.db"));
    expect_same_tree(named.path, piped.path, "spooled standard input");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
    EXPECT_TRUE(ts::file_exists(piped.file("index.html")));
}

// A log that cannot be read is refused at start-up, before anything is
// counted or written: an earlier run's files are left as they were.
TEST(Merge, RefusalAtStartUpChangesNoFile) {
    ts::scratch_dir files, out;
    const std::string rec = "h - - [01/Mar/2024:10:00:00 +0000] \"GET / HTTP/1.0\" 200 1\n";
    ts::write_file(files.file("good.log"), rec);
    ts::write_file(files.file("bad.gz"), "not gzip at all, and not even there");
    ASSERT_EQ(symlink(files.file("good.log").c_str(), files.file("link.log").c_str()), 0);
    ASSERT_EQ(run_in(out.path, {files.file("good.log")}).status, 0);
    const auto before = tree(out.path);

    struct refusal {
        std::vector<std::string> logs;
        int status;
        std::string message;
    };
    const refusal cases[] = {
        {{files.file("good.log"), files.file("missing.log")}, 1,
         "Error: Can't open log file " + files.file("missing.log") + "\n"},
        {{files.file("good.log"), files.file("missing.log.gz")}, 2,
         "Error: Can't open log file " + files.file("missing.log.gz") + " (2)\n"},
        {{files.file("good.log"), files.file("link.log")}, 9,
         "Error: Can't open log file " + files.file("link.log") + " (symlink)\n"},
        {{"-", files.file("good.log"), "-"}, 1, "Error: Standard input (-) named more than once\n"},
    };
    for (const refusal& c : cases) {
        std::vector<std::string> args = {"-p", "-n", "merge", "-o", "."};
        const ts::run_result r = run_in(out.path, c.logs, args, rec);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(tree(out.path), before) << c.message;
    }
    // Standard input with a resolver pass and nowhere to copy it.
    setenv("TMPDIR", files.file("missing-dir").c_str(), 1);
    const ts::run_result r =
        run_in(out.path, {"-"}, {"-p", "-n", "merge", "-D", "dns.db", "-N", "1", "-o", "."}, rec);
    unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Can't make a spool file for the log in " + files.file("missing-dir") + "\n");
    EXPECT_EQ(tree(out.path), before);
}

// A thousand logs are read, the limit of open files raised for them; with a
// hard limit too low for them the run is refused, with the count and the
// limit, before anything is written.
TEST(Merge, AThousandLogsOrAClearRefusal) {
    ts::scratch_dir files, out, refused;
    std::vector<std::string> names;
    std::string all;
    for (int i = 0; i < 1000; ++i) {
        char rec[128];
        std::snprintf(rec, sizeof rec, "h%d - - [01/Mar/2024:%02d:%02d:00 +0000] \"GET /%d HTTP/1.0\" 200 1\n", i,
                      i / 60 % 24, i % 60, i);
        names.push_back(files.file("log" + std::to_string(999 - i)));
        ts::write_file(names.back(), rec);
    }
    const ts::run_result r = run_in(out.path, names, {"-n", "x", "-o", "."});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 400);
    EXPECT_NE(r.out.find("\n1000 records in "), std::string::npos);
    EXPECT_EQ(r.out.find("ignored"), std::string::npos);

    std::string cmd = "ulimit -n 512 && exec " + ts::analyser_binary() + " -n x -o .";
    for (const std::string& n : names) cmd += " " + n;
    const ts::run_result low = ts::run_program(refused.path, {"-c", cmd}, "", "/bin/sh");
    EXPECT_EQ(low.status, 1);
    EXPECT_EQ(low.err, "Error: Too many log files for the limit of open files (1000, 512)\n");
    EXPECT_TRUE(std::filesystem::is_empty(refused.path));
}

// W3C logs declare their own columns, and two with different columns are
// each read by their own: merged, a January log and a February log of
// another layout leave the history lines that each leaves alone, and no
// line of either is bad.
TEST(Merge, W3cLogsKeepTheirOwnColumns) {
    SKIP_WITHOUT_REAL_DATA();
    const std::string feb = ts::real_data("w3c/knowit-iis85-ftpsvc-u_ex160206.log");
    const std::string jan = ts::real_data("w3c/knowit-iis85-u_ex160106.log");
    ASSERT_NE(split_lines(ts::read_file(feb))[3], split_lines(ts::read_file(jan))[3]) << "#Fields lines differ";
    auto month_line = [](const std::string& dir, size_t n) { return split_lines(ts::read_file(dir + "/corvalist.hist"))[n]; };
    ts::scratch_dir a, b, both;
    const std::vector<std::string> w3c = {"-F", "w", "-n", "x", "-o", "."};
    ASSERT_EQ(run_in(a.path, {feb}, w3c).status, 0);
    ASSERT_EQ(run_in(b.path, {jan}, w3c).status, 0);
    const ts::run_result r = run_in(both.path, {feb, jan}, w3c);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("bad"), std::string::npos) << r.out;
    EXPECT_EQ(month_line(both.path, 1), month_line(a.path, 1));
    EXPECT_EQ(month_line(both.path, 2), month_line(b.path, 1));
}
