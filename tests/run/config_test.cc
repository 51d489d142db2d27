// Keyword table, configuration files and command-line options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lang/lang.h"
#include "main/exit_status.h"
#include "run/config.h"
#include "run/install_dirs.h"
#include "run/settings.h"
#include "test_support.h"

namespace ts = testing_support;

namespace {

// Fixture for tests that touch the global settings record. Settings persist across read_config and
// process_options calls within one test, so any case that needs defaults calls reset_settings
// itself.
class Config : public ::testing::Test {
protected:
    // Resetting before and after each test keeps values set by one test, such as TopSites or list
    // heads, from reaching the next. The expectations rely on defaults such as TopSites and
    // TopURLs being 30.
    void SetUp() override { reset_settings(); }
    void TearDown() override { reset_settings(); }

    // Writes text as a configuration file and reads it; returns what went to
    // standard output.
    std::string read_text(const std::string& text, const std::string& name = "test.conf") {
        const std::string path = dir.file(name);
        ts::write_file(path, text);
        // Standard output is captured because invalid-keyword warnings go there. A read that does
        // not return config_ok is recorded as a failure, but the captured text is still returned.
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_config(path.c_str()), config_ok);
        return testing::internal::GetCapturedStdout();
    }

    // Runs process_options over args (the program name is added in front);
    // returns the index of the first argument that is no option.
    int options(std::vector<std::string> args) {
        // The program name occupies index 0, so the returned index counts it: with no arguments
        // the first non-option index is 1.
        args.insert(args.begin(), "corvalist");
        std::vector<char*> argv;
        // args is taken by value so each string's data() yields the writable char* that argv
        // needs. The strings live until the call returns.
        for (auto& a : args) argv.push_back(a.data());
        // A null pointer follows the args.size() entries, as in a conventional argv.
        argv.push_back(nullptr);
        // -1 shows up in a failure if process_options never writes the index.
        int first = -1;
        EXPECT_EQ(process_options(static_cast<int>(args.size()), argv.data(), &first), options_ok);
        return first;
    }

    ts::scratch_dir dir;
};

// Appends a "|" after each pattern from the head onward, so an empty list gives "" and a list of
// "b" then "a" gives "b|a|".
std::string list_text(const nlist* l) {
    std::string out;
    for (; l != nullptr; l = l->next) out += std::string(l->pattern) + "|";
    return out;
}

TEST(KeywordTable, OrderAndKinds) {
    // The spot checks below address rows by index, so inserting or removing a row shifts them;
    // this count fails first when that happens.
    ASSERT_EQ(keyword_rows, 121u);
    struct {
        std::size_t row;
        const char* name;
        keyword_kind kind;
    } spots[] = {
        {0, "Undefined", kw_placeholder}, {1, "OutputDir", kw_text},      {6, "Quiet", kw_quiet},
        {7, "TimeMe", kw_not_no},         {11, "TopSites", kw_number},    {29, "ReallyQuiet", kw_really_quiet},
        {31, "GroupURL", kw_group},       {38, "IncrementalName", kw_text}, {41, "HTMLPre", kw_list},
        {60, "LogType", kw_log_type},     {61, "SearchEngine", kw_group}, {90, "ColorHit", kw_colour},
        {100, "PieColor4", kw_colour},    {111, "GeoIP", kw_unsupported}, {112, "GeoIPDatabase", kw_unsupported},
        {119, "FlagDir", kw_flag_dir},    {120, "SearchCaseI", kw_not_no},
    };
    // Checks name and kind at fixed indices. Table order matters because find_keyword picks the
    // first row that matches an abbreviation.
    for (const auto& s : spots) {
        EXPECT_STREQ(keyword_table[s.row].name, s.name) << s.row;
        EXPECT_EQ(keyword_table[s.row].kind, s.kind) << s.row;
    }
    // Each row carries exactly the member its kind needs.
    for (std::size_t row = 0; row < keyword_rows; ++row) {
        const keyword_row& k = keyword_table[row];
        // Counts the non-null value pointers. Each comparison converts to 0 or 1, so members
        // ranges from 0 to 6.
        const int members = (k.text != nullptr) + (k.number != nullptr) + (k.flag != nullptr) +
                            (k.list != nullptr) + (k.group != nullptr) + (k.colour != nullptr);
        // FlagDir rows keep their value in the text member, like plain text rows.
        const bool needs_text = k.kind == kw_text || k.kind == kw_flag_dir;
        const bool needs_none = k.kind == kw_placeholder || k.kind == kw_unsupported || k.kind == kw_quiet ||
                                k.kind == kw_really_quiet || k.kind == kw_log_type;
        // Placeholder, unsupported, quiet, really-quiet and log-type rows carry no pointer. Every
        // other kind carries exactly one.
        EXPECT_EQ(members, needs_none ? 0 : 1) << k.name;
        if (needs_text) {
            EXPECT_NE(k.text, nullptr) << k.name;
        }
        if (k.kind == kw_number) {
            EXPECT_NE(k.number, nullptr) << k.name;
        }
        // Both yes and not-no rows write a flag; ValuesByKind shows which values set or clear
        // each.
        if (k.kind == kw_yes || k.kind == kw_not_no) {
            EXPECT_NE(k.flag, nullptr) << k.name;
        }
        if (k.kind == kw_list) {
            EXPECT_NE(k.list, nullptr) << k.name;
        }
        if (k.kind == kw_group) {
            EXPECT_NE(k.group, nullptr) << k.name;
        }
        if (k.kind == kw_colour) {
            EXPECT_NE(k.colour, nullptr) << k.name;
        }
    }
}

// Matching ignores case and selects the first row in table order whose name begins with the word.
// Examples: HTMLPost precedes HTMLPre, GeoDB precedes GeoIP, and Incremental precedes
// IncrementalName.
TEST(KeywordTable, AbbreviationsSelectTheFirstRowInOrder) {
    struct {
        const char* word;
        const char* selects;  // nullptr: invalid keyword
    } cases[] = {
        {"Top", "TopSites"},
        {"HTMLP", "HTMLPost"},
        {"HTMLPr", "HTMLPre"},
        {"logfile", "LogFile"},
        {"LOGFILE", "LogFile"},
        {"Incremental", "Incremental"},
        {"IncrementalName", "IncrementalName"},
        {"Geo", "GeoDB"},
        {"GeoIP", "GeoIP"},
        {"c", "CountryGraph"},
        {"Color", "ColorHit"},
        {"SearchCaseI", "SearchCaseI"},
        {"U", nullptr},  // the placeholder "Undefined" begins with it
        {"Undefined", nullptr},
        {"TopSitesX", nullptr},
        {"Nonsense", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Row 0 doubles as the answer for no match. The placeholder sitting there can therefore
        // never be selected, and a word longer than every name, such as TopSitesX, also yields 0.
        const int row = find_keyword(c.word);
        if (c.selects == nullptr)
            EXPECT_EQ(row, 0) << c.word;
        else
            EXPECT_STREQ(keyword_table[row].name, c.selects) << c.word;
    }
}

// Each case starts from defaults and reads one file. Output must be empty, so no line here draws a
// warning, including the lines that are skipped.
TEST_F(Config, ValuesByKind) {
    // Two hundred characters exceed the stored value length, so the "value cut to 131" case
    // expects only the first 131 to be kept.
    const std::string v200(200, 'v');
    // Colours get a '#' in front and are cut to seven characters in all: ff0000 becomes #ff0000,
    // #ff0000 becomes ##ff000, 0123456789 becomes #012345, and abc stays short as #abc.
    struct {
        const char* name;
        std::string text;
        // check inspects the global settings after the read. Per these cases, a yes flag is set by
        // yes or Yes and cleared by 1, so the last line decides. A not-no flag is cleared by no or
        // N and left set by 0 or x.
        std::function<bool()> check;
    } cases[] = {
        {"lower-case keyword", "logfile /var/log/x\n", [] { return std::string(settings.LogFile) == "/var/log/x"; }},
        {"abbreviation Top", "Top 7\n", [] { return settings.TopSites == 7 && settings.TopURLs == 30; }},
        {"abbreviation HTMLP", "HTMLP <p>\n",
         [] { return list_text(settings.HTMLPost) == "<p>|" && settings.HTMLPre == nullptr; }},
        {"IncrementalName", "IncrementalName inc.state\n",
         [] { return std::string(settings.IncrementalName) == "inc.state" && !settings.Incremental; }},
        {"yes with 1", "Incremental yes\nIncremental 1\n", [] { return !settings.Incremental; }},
        {"yes with Y", "Incremental Yes\n", [] { return settings.Incremental; }},
        {"not-no with 0", "HourlyGraph 0\n", [] { return settings.HourlyGraph; }},
        {"not-no with no", "HourlyGraph no\n", [] { return !settings.HourlyGraph; }},
        {"not-no with N", "HourlyGraph no\nHourlyGraph x\nDailyGraph N\n",
         [] { return settings.HourlyGraph && !settings.DailyGraph; }},
        {"Quiet no", "Quiet yes\nQuiet no\n", [] { return settings.Verbosity == verbosity_normal; }},
        {"Quiet yes", "Quiet yes\n", [] { return settings.Verbosity == verbosity_errors; }},
        {"ReallyQuiet yes", "ReallyQuiet yes\n", [] { return settings.Verbosity == verbosity_silent; }},
        {"ReallyQuiet no", "Quiet yes\nReallyQuiet no\n", [] { return settings.Verbosity == verbosity_errors; }},
        {"colour", "ColorHit ff0000\n", [] { return std::string(settings.ColorHit) == "#ff0000"; }},
        {"colour with #", "ColorHit #ff0000\n", [] { return std::string(settings.ColorHit) == "##ff000"; }},
        {"short colour", "PieColor4 abc\n", [] { return std::string(settings.PieColor4) == "#abc"; }},
        {"long colour", "ColorMisc 0123456789\n", [] { return std::string(settings.ColorMisc) == "#012345"; }},
        {"indented line", "  TopSites 5\n\tTopURLs 5\n",
         [] { return settings.TopSites == 30 && settings.TopURLs == 30; }},
        {"keyword only", "TopSites\nTopURLs    \r\n", [] { return settings.TopSites == 30 && settings.TopURLs == 30; }},
        {"comment", "# TopSites 5\n\n", [] { return settings.TopSites == 30; }},
        {"= belongs to the value", "LogFile=name\n", [] { return std::string(settings.LogFile) == "=name"; }},
        {"# belongs to the value", "HideSite a # b\n", [] { return list_text(settings.HideSite) == "a # b|"; }},
        {"carriage return", "LogFile name \r\nHostName h\r\n",
         [] { return std::string(settings.LogFile) == "name" && std::string(settings.HostName) == "h"; }},
        {"no final line end", "TopSites 9", [] { return settings.TopSites == 9; }},
        {"value cut to 131", "ReportTitle " + v200 + "\n",
         [v200] { return std::string(settings.ReportTitle) == v200.substr(0, 131); }},
        {"blanks inside kept", "ReportTitle  My   Site  \n",
         [] { return std::string(settings.ReportTitle) == "My   Site"; }},
        {"numbers", "TopSites -12\nTopURLs abc\nTopAgents  +8x\nTopCountries 99999999999\nTopEntry -99999999999\n",
         [] {
             // Per these cases, a leading sign and digits are read, so "+8x" gives 8 and "abc"
             // gives 0. Values beyond int range clamp to INT_MAX or INT_MIN instead of wrapping.
             return settings.TopSites == -12 && settings.TopURLs == 0 && settings.TopAgents == 8 &&
                    settings.TopCountries == INT_MAX && settings.TopEntry == INT_MIN;
         }},
        {"log types", "LogType Squid\n", [] { return settings.LogType == log_squid; }},
        {"log type w3c", "LogType ftp\nLogType W3C\n", [] { return settings.LogType == log_w3c; }},
        {"log type other", "LogType ftp\nLogType xyz\n", [] { return settings.LogType == log_clf; }},
        {"FlagDir", "FlagDir img\n",
         [] { return std::string(settings.FlagDir) == "img" && settings.CountryFlags; }},
        {"lists keep order", "HideSite b\nHideSite a\nHideS c\n",
         [] { return list_text(settings.HideSite) == "b|a|c|"; }},
        {"group line", "GroupSite 'my host' Label x\nSearchEngine finder\n",
         [] {
             // Single quotes let a group pattern hold a blank, and the rest of the line, blanks
             // included, becomes the label. The one-word SearchEngine line is checked only for its
             // label.
             return std::string(settings.GroupSite->pattern) == "my host" &&
                    std::string(settings.GroupSite->label) == "Label x" &&
                    std::string(settings.SearchEngine->label) == "finder";
         }},
        {"later line wins", "TopSites 5\nTopSites 6\n", [] { return settings.TopSites == 6; }},
    };
    // Per these cases, indented lines, lines with a keyword only, and # lines leave defaults
    // unchanged and silent. LogFile=name gives the value =name, and trailing blanks and carriage
    // returns are trimmed while inner blanks stay.
    for (const auto& c : cases) {
        // Cases set overlapping settings, and several checks expect defaults elsewhere, such as 30
        // for TopSites, so each case resets first.
        reset_settings();
        const std::string out = read_text(c.text);
        EXPECT_TRUE(c.check()) << c.name;
        // Any output here would be a warning, which none of these lines may produce.
        EXPECT_EQ(out, "") << c.name;
    }
}

// Invalid keywords are reported on standard output even at silent verbosity, and reading
// continues, so TopSites from a later line still applies.
TEST_F(Config, InvalidKeywordsAreReportedAlways) {
    settings.Verbosity = verbosity_silent;
    const std::string path = dir.file("bad.conf");
    // The word has 40 characters, but the warning quotes only the first 31, as the expected text
    // shows.
    const std::string long_word(40, 'A');
    // GeoIP and GeoIPDatabase are kw_unsupported rows and are reported like unknown words. U
    // matches only the placeholder row.
    const std::string out = read_text(
        "GeoIP /x\nGeoIPDatabase /y\nNope 1\nU 1\nTopSites 3\n" + long_word + " 1\n", "bad.conf");
    EXPECT_EQ(out, "Warning: Invalid keyword 'GeoIP' (" + path + ")\n"
                   "Warning: Invalid keyword 'GeoIPDatabase' (" + path + ")\n"
                   "Warning: Invalid keyword 'Nope' (" + path + ")\n"
                   "Warning: Invalid keyword 'U' (" + path + ")\n"
                   "Warning: Invalid keyword '" + std::string(31, 'A') + "' (" + path + ")\n");
    EXPECT_EQ(settings.TopSites, 3);
    // The unsupported GeoIP lines must leave the GeoDB settings untouched.
    EXPECT_EQ(settings.GeoDBDatabase, nullptr);
    EXPECT_FALSE(settings.GeoDB);
}

// An unopenable file returns config_open_error with its message on standard error, unlike keyword
// warnings. At silent verbosity the message is dropped but the return code stays the same.
TEST_F(Config, UnopenableFile) {
    const std::string path = dir.file("missing.conf");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_config(path.c_str()), config_open_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Unable to open configuration file " + path + "\n");
    settings.Verbosity = verbosity_silent;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_config(path.c_str()), config_open_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Config, HostileFilesDoNotBreakTheReader) {
    // An empty file reads successfully and changes nothing.
    EXPECT_EQ(read_text(""), "");
    EXPECT_EQ(settings.TopSites, 30);

    // A line of 5000 characters arrives in pieces; each piece is a line.
    const std::string long_line = "HideSite " + std::string(5000, 'a') + "\n";
    // Per the expectations, the reader takes the long line in bounded pieces. The first piece sets
    // HideSite with its value cut to 131. A later piece begins with 'a's, which are read as a
    // keyword and quoted cut to 31 in a warning.
    const std::string out = read_text(long_line + "TopSites 4\n");
    EXPECT_EQ(list_text(settings.HideSite), std::string(131, 'a') + "|");
    EXPECT_EQ(settings.TopSites, 4);
    // Only the presence of such a warning is required, not the number of pieces.
    EXPECT_NE(out.find("Warning: Invalid keyword '" + std::string(31, 'a') + "'"), std::string::npos);

    // Every byte value, zeros included, many times over.
    std::string binary;
    // Because 37 is odd, b*37 modulo 256 visits every byte value once per round. Each of the 256
    // values therefore appears 64 times, shifted by the round.
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b) binary += static_cast<char>((b * 37 + round) & 0xff);
    // The newline before TopURLs ends whatever binary line precedes it, so "TopURLs 3" stands as a
    // line of its own and must still apply.
    read_text(binary + "\nTopURLs 3\n" + std::string(3, '\0') + "TopAgents 2\n");
    // TopAgents after the zero bytes is not checked. The read must still return config_ok inside
    // read_text and apply TopURLs.
    EXPECT_EQ(settings.TopURLs, 3);
}

TEST_F(Config, OptionOrder) {
    struct {
        std::vector<std::string> args;
        int verbosity;
        bool debug;
    } cases[] = {
        {{"-q", "-v"}, 2, true}, {{"-v", "-q"}, 1, true}, {{"-Q"}, 0, false},
        {{"-qQ"}, 0, false},     {{"-d"}, 2, true},       {{"-v", "-Q"}, 0, true},
    };
    // From the cases, -q and -v set verbosity in order and the last wins. -v and -d also set
    // Debug, which -q and -Q leave set. -Q gives 0 after either, and bundled letters such as -qQ
    // act in sequence.
    for (const auto& c : cases) {
        reset_settings();
        options(c.args);
        // Failures name only the first argument, so cases sharing it are told apart by their
        // expected values.
        EXPECT_EQ(settings.Verbosity, c.verbosity) << c.args[0];
        EXPECT_EQ(settings.Debug, c.debug) << c.args[0];
    }
}

TEST_F(Config, OptionsSetTheirSettings) {
    // Mixes attached values (-A5), separate values, bundled letters (-XYZ) and plain flags.
    // "log.txt" is the first word that is no option, so processing stops there and the trailing -Q
    // is never applied.
    const int first = options({"-a", "bot", "-A5", "-b", "-C", "7", "-D", "dns.db", "-e", "3", "-E", "4", "-f",
                               "-F", "squid", "-g", "2", "-G", "-H", "-i", "-I", "home.", "-j", "-J", "geo.db",
                               "-k", "24", "-K", "36", "-l", "5", "-L", "-m", "60", "-M", "3", "-n", "host",
                               "-N", "8", "-o", "out", "-O", "/x", "-p", "-P", "php", "-r", "ref", "-R", "9",
                               "-s", "site", "-S", "11", "-t", "Title", "-T", "-u", "/u", "-U", "12", "-w",
                               "-W", "ignored", "-x", "htm", "-XYZ", "-z", "fl", "log.txt", "-Q"});
    const settings_rec& s = settings;
    EXPECT_EQ(first, 71);  // "log.txt", after the program name and 70 arguments
    EXPECT_EQ(list_text(s.HideAgent), "bot|");
    EXPECT_EQ(s.TopAgents, 5);
    EXPECT_TRUE(s.IgnoreState);
    EXPECT_EQ(s.TopCountries, 7);
    EXPECT_STREQ(s.DNSCache, "dns.db");
    EXPECT_EQ(s.TopEntry, 3);
    EXPECT_EQ(s.TopExit, 4);
    EXPECT_TRUE(s.FoldSeqErr);
    EXPECT_EQ(s.LogType, log_squid);
    EXPECT_EQ(s.GroupDomains, 2);
    EXPECT_FALSE(s.HourlyGraph);
    EXPECT_FALSE(s.HourlyStats);
    EXPECT_TRUE(s.IgnoreHist);
    EXPECT_EQ(list_text(s.IndexAlias), "home.|");
    EXPECT_TRUE(s.GeoDB);
    EXPECT_STREQ(s.GeoDBDatabase, "geo.db");
    EXPECT_EQ(s.GraphMonths, 24);
    EXPECT_EQ(s.IndexMonths, 36);
    EXPECT_EQ(s.GraphLines, 5);
    EXPECT_FALSE(s.GraphLegend);
    EXPECT_EQ(s.VisitTimeout, 60);
    EXPECT_EQ(s.MangleAgents, 3);
    EXPECT_STREQ(s.HostName, "host");
    EXPECT_EQ(s.DNSChildren, 8);
    EXPECT_STREQ(s.OutputDir, "out");
    EXPECT_EQ(list_text(s.OmitPage), "/x|");
    EXPECT_TRUE(s.Incremental);
    EXPECT_EQ(list_text(s.PageType), "php|");
    EXPECT_EQ(list_text(s.HideReferrer), "ref|");
    EXPECT_EQ(s.TopReferrers, 9);
    EXPECT_EQ(list_text(s.HideSite), "site|");
    EXPECT_EQ(s.TopSites, 11);
    EXPECT_STREQ(s.ReportTitle, "Title");
    EXPECT_TRUE(s.TimeMe);
    EXPECT_EQ(list_text(s.HideURL), "/u|");
    EXPECT_EQ(s.TopURLs, 12);
    EXPECT_STREQ(s.HTMLExtension, "htm");
    EXPECT_TRUE(s.HideAllSites);
    EXPECT_FALSE(s.CountryGraph);
    EXPECT_FALSE(s.NormalizeURL);
    EXPECT_STREQ(s.FlagDir, "fl");
    EXPECT_TRUE(s.CountryFlags);
    EXPECT_EQ(s.Verbosity, verbosity_normal);  // "-Q" after the log name is not an option
}

// Unknown letters -y and -1 and a final -U lacking its value are skipped with no message on either
// stream. 8 is one past the seven arguments counted after the program name.
TEST_F(Config, UnknownOptionsAndMissingArgumentsAreIgnored) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(options({"-y", "-1", "-S", "5", "-F", "w", "-U"}), 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(settings.TopSites, 5);
    EXPECT_EQ(settings.LogType, log_w3c);
    EXPECT_EQ(settings.TopURLs, 30);
    // With no arguments the index is 1, the slot after the program name.
    EXPECT_EQ(options({}), 1);
    // "--" ends the options, and index 2 points at "-S". -S 6 therefore never applies, and
    // TopSites keeps the 5 from the earlier call, since nothing reset the settings in between.
    EXPECT_EQ(options({"--", "-S", "6"}), 2);
    EXPECT_EQ(settings.TopSites, 5);
}

// -c reads its file at its place among the options. Here the file overrides the earlier -S 7,
// while the later -t overrides the file's title; the reversed order below gives the reverse.
TEST_F(Config, ConfigFilesApplyAtTheirPlace) {
    const std::string path = dir.file("five.conf");
    ts::write_file(path, "TopSites 5\nReportTitle From file\n");
    options({"-S", "7", "-c", path, "-t", "From option"});
    EXPECT_EQ(settings.TopSites, 5);
    EXPECT_STREQ(settings.ReportTitle, "From option");
    reset_settings();
    options({"-c", path, "-S", "7"});
    EXPECT_EQ(settings.TopSites, 7);
    EXPECT_STREQ(settings.ReportTitle, "From file");
    reset_settings();
    // reset_settings puts the default title back, not an empty or null one.
    EXPECT_STREQ(settings.ReportTitle, rpt_default_title);
}

// LogFile lines of one file add up to several logs, in their order; a
// LogFile in a later file replaces them all, as a later value replaces any
// other setting (a site's file over the packaged one).
TEST_F(Config, RepeatedLogFileNamesSeveralLogsWithinOneFile) {
    // both.conf holds three LogFile lines, one as the abbreviation "logf", with an unrelated line
    // between them.
    const std::string both = dir.file("both.conf"), site = dir.file("site.conf");
    ts::write_file(both, "LogFile a.log\nTopSites 5\nLogFile b.log.gz\nlogf -\n");
    ts::write_file(site, "LogFile site.log\n");
    options({"-c", both});
    // The first LogFile line fills LogFile; the later ones fill MoreLogFiles in order.
    EXPECT_STREQ(settings.LogFile, "a.log");
    EXPECT_EQ(list_text(settings.MoreLogFiles), "b.log.gz|-|");
    // Settings are not reset here, so site.conf's single line must clear the list that both.conf
    // left.
    options({"-c", site});
    EXPECT_STREQ(settings.LogFile, "site.log");
    EXPECT_EQ(settings.MoreLogFiles, nullptr);
    // both.conf again replaces site.log, rebuilding the list with its two extra logs.
    options({"-c", both});
    EXPECT_EQ(list_text(settings.MoreLogFiles), "b.log.gz|-|");
    // reset_settings clears the log name and the extra list alike.
    reset_settings();
    EXPECT_EQ(settings.LogFile, nullptr);
    EXPECT_EQ(settings.MoreLogFiles, nullptr);
}

// One string of 100000 characters goes to five options that each take a value.
TEST_F(Config, VeryLongOptionArguments) {
    const std::string huge(100000, 'h');
    testing::internal::CaptureStderr();
    options({"-a", huge, "-t", huge, "-S", huge, "-F", huge, "-c", huge});
    const std::string err = testing::internal::GetCapturedStderr();
    // List options keep a pattern of at most 131 characters and report the cut on standard error;
    // the message is matched as a substring.
    EXPECT_NE(err.find("[new_nlist] Warning: String exceeds storage size\n"), std::string::npos);
    // The open error quotes the path, so its beginning suffices to find it.
    EXPECT_NE(err.find("Error: Unable to open configuration file hhh"), std::string::npos);
    EXPECT_EQ(std::string(settings.HideAgent->pattern), huge.substr(0, 131));
    EXPECT_EQ(std::string(settings.ReportTitle), huge);  // option texts are not cut
    // A value without digits gives 0, as in configuration files.
    EXPECT_EQ(settings.TopSites, 0);
    // An unrecognised log type name gives log_clf, as the xyz case in ValuesByKind also shows.
    EXPECT_EQ(settings.LogType, log_clf);
}

// Runs process_options in a child that exits with the status its answer
// maps to (main/exit_status.h); returns that status and what the child wrote
// to standard output and error.
struct child_result {
    // -1 marks a result that no child produced.
    int status = -1;
    std::string out, err;
};
// Each call forks, so process_options can print and ask to exit without ending the test process.
child_result run_options_in_child(std::vector<std::string> args) {
    args.insert(args.begin(), "corvalist");
    ts::scratch_dir dir;
    const std::string out_path = dir.file("out"), err_path = dir.file("err");
    // Flushing before fork keeps output buffered in this process from being written a second time
    // by the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's streams go to files in a scratch directory owned by the parent, which reads
        // them after waitpid.
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // The child resets its own copy of the settings; the parent's settings stay as they were.
        reset_settings();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int first = 0;
        const options_code asked = process_options(static_cast<int>(args.size()), argv.data(), &first);
        // _exit does not flush stdio buffers, so the flush must come first. _exit also skips the
        // test framework's exit handlers in the child.
        std::fflush(nullptr);
        _exit(exit_status_of(asked));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    child_result r;
    // A child killed by a signal reports 128 plus the signal number, as shells do, so it does not
    // pass for an ordinary exit.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ts::read_file(out_path);
    r.err = ts::read_file(err_path);
    return r;
}

TEST(ConfigExit, HelpText) {
    // -q before -h does not silence the help text, and -h asks for exit status 1.
    const child_result r = run_options_in_child({"-q", "-h", "-S", "5"});
    EXPECT_EQ(r.status, 1);
    std::string expected = "Usage: corvalist [options] [log file]\n";
    // help_lines ends with a null pointer. The expected text is the usage line followed by each
    // entry on its own line.
    for (const char* const* line = help_lines; *line != nullptr; ++line) expected += std::string(*line) + "\n";
    EXPECT_EQ(r.out, expected);
    // The 74 characters are the usage line with its newline (38) plus the -h line with its newline
    // (36). This fixes the first two lines independently of help_lines.
    EXPECT_EQ(r.out.substr(0, 74),
              "Usage: corvalist [options] [log file]\n-h        = print this help message\n");
}

TEST(ConfigExit, VersionTextAndTheDebugDetails) {
    utsname u;
    // The first version line embeds uname's system, release and machine fields, so the expectation
    // is built at run time.
    ASSERT_EQ(uname(&u), 0);
    const std::string first = std::string("Corvalist V2.23-08 (") + u.sysname + " " + u.release + " " + u.machine +
                              ") Ukrainian\n";
    const std::string details =
        "Mod date: 26-Aug-2013  Options: DNS/GeoDB BZip2 \n"
        "Default GeoDB dir : /usr/local/share/corvageo\n"
        "Default config dir: " + std::string(config_dir) + "\n";
    struct {
        std::vector<std::string> args;
        bool details;
    } cases[] = {
        {{"-V"}, false},
        {{"-d", "-V"}, true},
        {{"-V", "-d"}, false},
        {{"-v", "-V"}, true},
        {{"-dV"}, true},
    };
    // From the cases, the details appear when -d or -v comes before -V, also when bundled as -dV.
    // They do not appear when -d follows -V, since options after -V are not reached.
    for (const auto& c : cases) {
        const child_result r = run_options_in_child(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        ASSERT_EQ(r.out.compare(0, first.size(), first), 0) << r.out;
        // The notice line, then the details, then an empty line.
        const std::size_t notice_end = r.out.find('\n', first.size());
        ASSERT_NE(notice_end, std::string::npos);
        EXPECT_GT(notice_end, first.size()) << "notice line is empty";
        EXPECT_EQ(r.out.substr(notice_end + 1), (c.details ? details : "") + std::string("\n")) << c.args[0];
    }
}

TEST(ConfigExit, LongOptions) {
    // The texts are those of -h and -V, which the tests above check.
    const child_result help = run_options_in_child({"-h"});
    const child_result version = run_options_in_child({"-V"});
    const child_result detailed = run_options_in_child({"-d", "-V"});
    // -h exits with 1, while --help in the rows below exits with 0.
    ASSERT_EQ(help.status, 1);
    // The outputs must differ, or the rows could not show whether -d took effect before --version.
    ASSERT_NE(version.out, detailed.out);
    // From the rows, long options match case-sensitively and by unambiguous prefix, and take no
    // =value. A known one ends processing at once, so a later -V or -d has no effect. An unknown
    // one is reported on standard error with status 1, even after -Q.
    struct row {
        std::vector<std::string> args;
        int status;  // 0 also when the options returned
        std::string out, err;
    } rows[] = {
        {{"--help"}, 0, help.out, ""},
        {{"--help", "-V"}, 0, help.out, ""},
        {{"--h"}, 0, help.out, ""},  // an unambiguous abbreviation
        {{"--version"}, 0, version.out, ""},
        {{"-d", "--version"}, 0, detailed.out, ""},
        {{"--version", "-d"}, 0, version.out, ""},
        {{"--vers"}, 0, version.out, ""},
        {{"--frob"}, 1, "", "Error: Unknown option --frob\n"},
        {{"-Q", "--frob", "--help"}, 1, "", "Error: Unknown option --frob\n"},
        {{"--help=now"}, 1, "", "Error: Unknown option --help=now\n"},
        {{"--Version"}, 1, "", "Error: Unknown option --Version\n"},
        {{"---"}, 1, "", "Error: Unknown option ---\n"},
        // Not options: an option's argument, what follows "--", what follows
        // the log file name.
        {{"-t", "--version"}, 0, "", ""},
        {{"--", "--version"}, 0, "", ""},
        {{"access.log", "--frob"}, 0, "", ""},
    };
    // Each row runs in its own child; the arguments joined by blanks label any failure.
    for (const row& r : rows) {
        std::string shown;
        for (const auto& a : r.args) shown += a + " ";
        const child_result got = run_options_in_child(r.args);
        EXPECT_EQ(got.status, r.status) << shown;
        EXPECT_EQ(got.out, r.out) << shown;
        EXPECT_EQ(got.err, r.err) << shown;
    }
}

// Starts the analyser with args and a standard input that stays open (its
// writing end is held here) and waits at most ten seconds for it to end.
// Returns its exit status, or -1 when it was still running (it is killed).
int status_with_input_held_open(const std::string& dir, const std::vector<std::string>& args) {
    // This process keeps the pipe's write end open, so a child that reads standard input blocks
    // instead of seeing end of file, and reading shows up as a timeout.
    int in[2];
    // -2 distinguishes a failed pipe from a timeout (-1).
    if (pipe(in) != 0) return -2;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        // Once standard input is the read end, the child drops both original descriptors.
        close(in[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // 127 marks a failed chdir or exec, as a shell would report it.
        if (chdir(dir.c_str()) != 0) _exit(127);
        // LC_ALL=C keeps the environment's locale settings from reaching the analyser.
        setenv("LC_ALL", "C", 1);
        const std::string program = ts::analyser_binary();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The analyser runs in the scratch directory, so any file it creates lands there.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Closing the read end here leaves the child as its only holder.
    close(in[0]);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    // Polls about every 20 ms without blocking; poll with no descriptors only waits.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        poll(nullptr, 0, 20);
    // A child still running at the deadline is killed and then reaped.
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // The write end is closed only after the child is gone, so the child never sees end of input
    // while running.
    close(in[1]);
    if (done == 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The status-0 runs must finish without reading standard input. --verbose is an unknown long
// option, and -p --frob fails at --frob before "-" could name standard input as the log.
TEST(ConfigExit, LongOptionsEndBeforeAnyInputIsRead) {
    ts::scratch_dir dir;
    // --version used to be taken as -v -e rsion and then read standard input.
    EXPECT_EQ(status_with_input_held_open(dir.path, {"--version"}), 0);
    EXPECT_EQ(status_with_input_held_open(dir.path, {"-v", "--version"}), 0);
    EXPECT_EQ(status_with_input_held_open(dir.path, {"--help"}), 0);
    EXPECT_EQ(status_with_input_held_open(dir.path, {"--verbose"}), 1);
    EXPECT_EQ(status_with_input_held_open(dir.path, {"-p", "--frob", "-"}), 1);
    // No run may leave a file in its working directory.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    // The texts reach a full disk as failures.
    ts::run_result full = ts::run_program(dir.path, {"-c", "exec \"$0\" --help >/dev/full", ts::analyser_binary()}, "",
                                          "/bin/sh");
    EXPECT_EQ(full.status, 1);
}

}  // namespace
