// Start-up: the completion and clamps of the settings.
#include "main/start_up.h"

#include <gtest/gtest.h>

#include <climits>

#include "run/lists.h"
#include "run/settings.h"

namespace {

class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_settings();
        settings.Verbosity = verbosity_silent;
    }
    void TearDown() override { reset_settings(); }
};

TEST_F(StartUpTest, CompletedSettings) {
    settings.GraphMonths = 5;
    settings.IndexMonths = 130;
    settings.GraphLines = 25;
    settings.TopCountries = 500;
    settings.TopEntry = 50;
    settings.TopExit = 20;
    complete_settings();
    EXPECT_EQ(settings.GraphMonths, 12);
    EXPECT_EQ(settings.IndexMonths, 120);
    EXPECT_EQ(settings.GraphLines, 20);
    EXPECT_EQ(settings.TopCountries, 280);
    EXPECT_EQ(settings.TopEntry, 30);  // the larger of TopURLs 30 and TopKURLs 10
    EXPECT_EQ(settings.TopExit, 20);
    ASSERT_NE(settings.IndexAlias, nullptr);
    EXPECT_STREQ(settings.IndexAlias->pattern, "index.");
    // "html" already matches "htm*", so it is not added.
    const char* want[] = {"htm*", "cgi"};
    const nlist* p = settings.PageType;
    for (const char* w : want) {
        ASSERT_NE(p, nullptr) << w;
        EXPECT_STREQ(p->pattern, w);
        p = p->next;
    }
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(settings.SearchEngine, nullptr);

    SetUp();
    settings.GraphMonths = 80;
    settings.IndexMonths = 11;
    settings.HTMLExtension = "php";
    settings.DefaultIndex = false;
    complete_settings();
    EXPECT_EQ(settings.GraphMonths, 72);
    EXPECT_EQ(settings.IndexMonths, 12);
    EXPECT_EQ(settings.IndexAlias, nullptr);
    ASSERT_NE(settings.PageType, nullptr);
    ASSERT_NE(settings.PageType->next, nullptr);
    ASSERT_NE(settings.PageType->next->next, nullptr);
    EXPECT_STREQ(settings.PageType->next->next->pattern, "php");
    EXPECT_EQ(settings.PageType->next->next->next, nullptr);

    SetUp();
    settings.LogType = log_ftp;
    complete_settings();
    EXPECT_EQ(settings.TopEntry, 0);
    EXPECT_EQ(settings.TopExit, 0);
    EXPECT_EQ(settings.TopSearch, 0);
    EXPECT_EQ(settings.SearchEngine, nullptr);
    ASSERT_NE(settings.PageType, nullptr);
    EXPECT_STREQ(settings.PageType->pattern, "txt");
    EXPECT_EQ(settings.PageType->next, nullptr);
}

// No host name has more than 127 dots, so a depth above 255 means the same
// as 255 (the whole name), and the depth plus one can no longer overflow.
TEST_F(StartUpTest, GroupDomainsKeptBelowOverflow) {
    const struct { int given, kept; } rows[] = {
        {INT_MAX, 255}, {256, 255}, {255, 255}, {2, 2}, {0, 0}, {-3, -3},
    };
    for (const auto& r : rows) {
        SetUp();
        settings.GroupDomains = r.given;
        complete_settings();
        EXPECT_EQ(settings.GroupDomains, r.kept) << r.given;
    }
}

}  // namespace
