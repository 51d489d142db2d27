// Pattern lists: append order, group-line splitting, the wildcard matcher and
// the page test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "run/settings.h"
#include "run/lists.h"

namespace {

// Resetting both before and after each test gives every test default settings, and the TearDown
// reset also releases any list a test has stored in settings.
class Lists : public ::testing::Test {
protected:
    void SetUp() override { reset_settings(); }
    void TearDown() override { reset_settings(); }
};

// Builds a one-entry pattern list, asks whether name matches it, then releases the single node
// that one append creates.
bool matches(const char* pattern, const char* name) {
    nlist* list = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(append_nlist(pattern, &list), list_ok);
    const bool hit = list_match(list, name) != nullptr;
    std::free(list);
    return hit;
}

// The place of "*" picks the mode: a leading one scans from the end, a trailing one makes a prefix
// test, and otherwise the pattern is a substring in which "*" is literal.
TEST_F(Lists, Matcher) {
    struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        // leading "*": backward scan; the name's first character is never compared
        {"*.gif", "x.gif", true},
        {"*.gif", "dir/a.gif", true},
        {"*.gif", ".gif", false},
        {"*.gif", "gif", false},
        {"*.gif", "x.GIF", false},
        {"*.gif", "x.gifs", false},
        {"*", "", true},
        {"*", "anything", true},
        {"*html*", "index.php", true},
        {"*html*", "", true},
        {"*a*b", "zzzb", true},  // the inner "*" is met before any mismatch
        {"*abc", "", false},
        {"*c", "c", false},
        // trailing "*": prefix test
        {"abc*", "abc", true},
        {"abc*", "abcdef", true},
        {"abc*", "ab", false},
        {"abc*", "", false},
        {"abc*", "xabc", false},
        {"/cgi-bin/*", "/cgi-bin/x.pl", true},
        {"/cgi-bin/*", "/cgi/x", false},
        {"a*c*", "abbb", true},  // the first "*" ends the comparison
        // otherwise a substring; "*" inside is an ordinary character
        {"images", "/pub/images/x.png", true},
        {"Images", "/pub/images/x.png", false},
        {"a*b", "xa*by", true},
        {"a*b", "xaqby", false},
        {"abc", "", false},
        {"abc", "ab", false},
        // empty pattern
        {"", "anything", true},
        {"", "", true},
    };
    // A failing case prints both strings, so the row can be found without an index.
    for (const auto& c : cases)
        EXPECT_EQ(matches(c.pattern, c.name), c.match) << '"' << c.pattern << "\" vs \"" << c.name << '"';
}

// "/a/b/c" matches both patterns, but the entry appended first wins and gives "first"; a later,
// more specific pattern never overrides it.
TEST_F(Lists, FirstMatchInAppendOrder) {
    glist* groups = nullptr;
    ASSERT_EQ(append_glist("/a/* first", &groups), list_ok);
    ASSERT_EQ(append_glist("/a/b/* second", &groups), list_ok);
    EXPECT_STREQ(group_match(groups, "/a/b/c"), "first");
    EXPECT_STREQ(group_match(groups, "/a/x"), "first");
    EXPECT_EQ(group_match(groups, "/b/a/"), nullptr);
    EXPECT_EQ(group_match(nullptr, "/a/b"), nullptr);

    nlist* names = nullptr;
    // Appends go to the tail, so the head stays "one" and the order below is the order of the
    // calls.
    for (const char* p : {"one", "two", "three"}) ASSERT_EQ(append_nlist(p, &names), list_ok);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->pattern, "one");
    EXPECT_STREQ(names->next->pattern, "two");
    EXPECT_STREQ(names->next->next->pattern, "three");
    EXPECT_EQ(names->next->next->next, nullptr);
    // The match returns the matching node itself; "two" is found as a substring of "a two b".
    EXPECT_EQ(list_match(names, "a two b"), names->next);
    EXPECT_EQ(list_match(nullptr, "x"), nullptr);
    // Storing the lists in settings lets the TearDown reset free them instead of leaking.
    settings.HideSite = names;  // freed by the reset
    settings.GroupURL = groups;
}

// The first word, or a quoted text, becomes the pattern and the rest after blanks becomes the
// label; a line holding only a pattern reuses it as the label, and an unclosed quote runs to the
// end of the line.
TEST_F(Lists, GroupLineSplitting) {
    struct {
        const char* line;
        const char* pattern;
        const char* label;
    } cases[] = {
        {"finder   query=", "finder", "query="},
        {"finder\tquery=", "finder", "query="},
        {"word", "word", "word"},
        {"word   ", "word", "word"},
        {"*.example.com Example Sites", "*.example.com", "Example Sites"},
        {"\"my host\" Label x", "my host", "Label x"},
        {"'my host'   Label", "my host", "Label"},
        {"'my host'", "my host", "my host"},
        {"'my host'Label", "my host", "Label"},
        {"\"it's\" x", "it's", "x"},
        {"\"unclosed quote", "unclosed quote", "unclosed quote"},
        {"\"\" empty", "", "empty"},
    };
    for (const auto& c : cases) {
        glist* list = nullptr;
        ASSERT_EQ(append_glist(c.line, &list), list_ok) << c.line;
        EXPECT_STREQ(list->pattern, c.pattern) << c.line;
        EXPECT_STREQ(list->label, c.label) << c.line;
        std::free(list);
    }
}

TEST_F(Lists, LongTextsAreCutTo131) {
    const std::string long_text(200, 'x');
    nlist* list = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(append_nlist(long_text.c_str(), &list), list_ok);
    // The warning goes to stderr with exactly this text, and the pattern keeps the first 131 of
    // the 200 characters.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[new_nlist] Warning: String exceeds storage size\n");
    EXPECT_EQ(std::string(list->pattern), long_text.substr(0, 131));

    // Silent verbosity suppresses the warning but still cuts the text; the list now holds two
    // nodes.
    settings.Verbosity = verbosity_silent;
    testing::internal::CaptureStderr();
    ASSERT_EQ(append_nlist(long_text.c_str(), &list), list_ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    settings.HideURL = list;

    // 131 characters fit exactly and give no warning.
    settings.Verbosity = verbosity_normal;
    nlist* fits = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(append_nlist(long_text.substr(0, 131).c_str(), &fits), list_ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(fits->pattern), long_text.substr(0, 131));
    settings.HideAgent = fits;

    // A group line is cut to 131 characters before it is split.
    glist* groups = nullptr;
    // 100 'p', a blank and 100 'l' make 201 characters, which are cut to 131: 100 'p', the blank
    // and 30 'l', so the label keeps 30 letters.
    const std::string line = std::string(100, 'p') + " " + std::string(100, 'l');
    ASSERT_EQ(append_glist(line.c_str(), &groups), list_ok);
    EXPECT_EQ(std::string(groups->pattern), std::string(100, 'p'));
    EXPECT_EQ(std::string(groups->label), std::string(30, 'l'));
    const std::string one_word(300, 'w');
    // The second entry is a single 300-character word, so after the cut its pattern and label are
    // the same 131 characters.
    ASSERT_EQ(append_glist(one_word.c_str(), &groups), list_ok);
    EXPECT_EQ(std::string(groups->next->pattern), one_word.substr(0, 131));
    EXPECT_EQ(std::string(groups->next->label), one_word.substr(0, 131));
    settings.GroupSite = groups;
}

TEST_F(Lists, PageTest) {
    // These patterns are tested against the text after the last "." of the URL, so "htm*" accepts
    // both "htm" and "html".
    append_nlist("htm*", &settings.PageType);
    append_nlist("cgi", &settings.PageType);
    append_nlist("/private/", &settings.OmitPage);
    append_nlist("/app", &settings.PagePrefix);
    append_nlist("/st*", &settings.PagePrefix);  // a plain prefix: "*" is a character here
    struct {
        const char* url;
        bool page;
    } cases[] = {
        {"/", true},
        {"/dir/", true},
        {"/noext", true},
        {"", true},
        {".gif", true},  // no "." after the first character
        {"/index.html", true},
        {"/index.htm", true},
        {"/x.cgi", true},
        {"/img/a.gif", false},
        {"/a.HTML", false},
        {"/a.b/c", false},  // the text after the last "." is "b/c"
        {"/a.b/c/", true},
        {"/private/a.html", false},
        {"/x/private/", false},
        {"/app/logo.gif", true},
        {"/apple.png", true},
        {"/style.css", false},
        {"/st*/a.css", true},
    };
    // A URL without a "." after its first character counts as a page; otherwise the text after the
    // last "." must match PageType, and OmitPage and PagePrefix then override the result.
    for (const auto& c : cases) EXPECT_EQ(is_page(c.url), c.page) << c.url;
}

}  // namespace
