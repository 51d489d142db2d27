// Catalogue texts, month names, response mapping, country table and the
// packing of domain codes.
#include <gtest/gtest.h>
#include <iconv.h>

#include <climits>
#include <cstring>
#include <string>
#include <type_traits>

#include "lang/lang.h"

namespace {

// UTF-8 to KOI8-U through the C library, independent of the build's conversion.
std::string koi8(const std::string& utf8) {
    // iconv_open returns (iconv_t)-1 when the conversion is unsupported; the EXPECT records that
    // failure but the function still goes on to use the descriptor.
    iconv_t cd = iconv_open("KOI8-U", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // KOI8-U writes one byte per character and UTF-8 needs at least one, so the converted text
    // never outgrows the input; the extra byte is slack.
    std::string out(utf8.size() + 1, '\0');
    // iconv takes a non-const char** for its input but only reads through it and advances it.
    char* in = const_cast<char*>(utf8.data());
    char* o = out.data();
    std::size_t in_left = utf8.size(), out_left = out.size();
    // iconv returns (size_t)-1 when it fails, for instance on a character KOI8-U cannot represent;
    // the UTF-8 text is streamed into the failure message.
    EXPECT_NE(iconv(cd, &in, &in_left, &o, &out_left), static_cast<std::size_t>(-1)) << utf8;
    iconv_close(cd);
    // out_left is the unused tail of the buffer, so trimming it keeps only converted bytes: "з" is
    // 2 UTF-8 bytes, the buffer holds 3, one byte is written, out_left is 2, and the result has
    // length 1.
    out.resize(out.size() - out_left);
    return out;
}

// Each slot is compared with its expected text converted here; ASCII-only texts come through iconv
// unchanged, so console and help texts check as plain ASCII.
TEST(Catalogue, ReportTextsAreKoi8AndConsoleTextsAscii) {
    struct {
        const char* slot;
        const char* utf8;
    } cases[] = {
        {rpt_default_title, "Статистика відвідувань"},
        {rpt_monthly_summary, "Щомісячний підсумок"},
        {rpt_monthly_summary_index, "Щомісячний підсумок"},
        {lbl_hostname, "ім'я хоста"},
        {lbl_other, "Інші"},
        {tot_unique_urls, "Всього унікальних URL'ів"},
        {ttl_country_stats, "Cтатистика по країнах за"},  // begins with a Latin C
        {tot_kbytes_per_day, "KБайт за день"},           // begins with a Latin K
        {tot_sites_per_day, "Sites per Day"},
        {all_search, "Переглянути всі cтрічки пошуку"},
        {top_of, "з"},
        {lang_name, "Ukrainian"},
        {lang_code, "uk"},
        {con_bad_keyword, "Warning: Invalid keyword"},
        {con_config_open_error, "Error: Unable to open configuration file"},
        {con_string_too_long, "Warning: String exceeds storage size"},
        {help_args, "[options] [log file]"},
    };
    // Slots are read as NUL-terminated strings, so trailing bytes after the text would make the
    // comparison fail.
    for (const auto& c : cases) EXPECT_EQ(std::string(c.slot), koi8(c.utf8)) << c.utf8;
    // One byte per Cyrillic letter: "з" is the single byte 0xDA in KOI8-U.
    EXPECT_EQ(std::string(top_of), "\xDA");
}

TEST(Catalogue, MonthNames) {
    const char* abbr[12] = {"Січ", "Лют", "Бер", "Кві", "Тра", "Чер", "Лип", "Сер", "Вер", "Жов", "Лис", "Гру"};
    const char* full[12] = {"Січень", "Лютий",   "Березень", "Квітень",  "Травень", "Червень",
                            "Липень", "Серпень", "Вересень", "Жовтень", "Листопад", "Грудень"};
    for (int m = 0; m < 12; ++m) {
        // Every abbreviation is three letters, and KOI8-U gives each Cyrillic letter one byte,
        // hence a strlen of 3.
        EXPECT_EQ(std::strlen(month_abbr[m]), 3u) << m;
        EXPECT_EQ(std::string(month_abbr[m]), koi8(abbr[m])) << m;
        EXPECT_EQ(std::string(month_full[m]), koi8(full[m])) << m;
    }
}

TEST(Catalogue, HelpLines) {
    // help_lines ends with a null pointer, which n does not count; with 46 lines, index 45 is the
    // last one.
    std::size_t n = 0;
    while (help_lines[n] != nullptr) ++n;
    ASSERT_EQ(n, 46u);
    EXPECT_STREQ(help_lines[0], "-h        = print this help message");
    EXPECT_STREQ(help_lines[9], "-q        = supress informational messages");
    EXPECT_STREQ(help_lines[18], "-c file   = use configuration file 'file'");
    EXPECT_STREQ(help_lines[43], "-N num    = Number of DNS processes (0=disable)");
    EXPECT_STREQ(help_lines[45], "-J name   = Use GeoDB database 'name'");
}

// Any status without its own row, including gaps such as 102, 207, 306 and 418, values outside
// 100..505, negatives and the int extremes, maps to row 0.
TEST(ResponseCodes, StatusToRow) {
    struct {
        int status, row;
    } cases[] = {
        {100, 1},  {101, 2},  {102, 0},  {199, 0},  {200, 3},  {206, 9},  {207, 0},  {299, 0},
        {300, 10}, {304, 14}, {305, 15}, {306, 0},  {307, 16}, {308, 0},  {400, 17}, {404, 21},
        {417, 34}, {418, 0},  {499, 0},  {500, 35}, {505, 40}, {506, 0},  {999, 0},  {99, 0},
        {0, 0},    {-304, 0}, {INT_MIN, 0}, {INT_MAX, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(response_index(c.status), c.row) << c.status;
}

TEST(ResponseCodes, EveryRowNamesTheStatusThatMapsToIt) {
    EXPECT_EQ(std::string(response_table[0].desc), koi8("Невідомий код відповіді"));
    EXPECT_STREQ(response_table[14].desc, "Code 304 - Not Modified");
    EXPECT_STREQ(response_table[16].desc, "Code 307 - Moved Temporarily");
    EXPECT_STREQ(response_table[40].desc, "Code 505 - HTTP Version Not Supported");
    // Row 0 is the unknown-code row and has no number, so the loop starts at 1.
    for (std::size_t row = 1; row < response_rows; ++row) {
        ASSERT_EQ(std::strncmp(response_table[row].desc, "Code ", 5), 0) << row;
        // atoi reads the digits after "Code " and stops at the space: "Code 304 - Not Modified"
        // gives 304, which must map back to row 14.
        EXPECT_EQ(response_index(std::atoi(response_table[row].desc + 5)), static_cast<int>(row)) << row;
    }
}

// The catalogue is constant data: the month's counts live with the month.
static_assert(std::is_const_v<std::remove_reference_t<decltype(response_table[0])>> &&
              std::is_const_v<std::remove_reference_t<decltype(country_table[0])>>);

TEST(DomainCodes, PackAndUnpackWorkedValues) {
    struct {
        const char* text;
        std::int64_t code;
    } cases[] = {
        {"com", 14221},  {"net", 58004},          {"ua", 2689},    {"ad", 132},
        {"a1", 81},      {"o1", 1873},            {"lan", 49294},  {"museum", 1835424397},
        {"travel", -1534893428},
    };
    // Both overloads of pack_tld must agree, and unpack_tld must invert them, including for codes
    // that are negative like "travel".
    for (const auto& c : cases) {
        EXPECT_EQ(pack_tld(c.text), c.code) << c.text;
        EXPECT_EQ(pack_tld(c.text, std::strlen(c.text)), c.code) << c.text;
        EXPECT_STREQ(unpack_tld(c.code), c.text) << c.code;
    }
    // The empty name and code 0 map to each other; 0 is also row 0's code in the country table.
    EXPECT_EQ(pack_tld(""), 0);
    EXPECT_STREQ(unpack_tld(0), "");
    // Only n bytes are read.
    EXPECT_EQ(pack_tld("comx", 3), 14221);
}

TEST(DomainCodes, UnpackReusesOneBuffer) {
    // unpack_tld hands back the same buffer on every call, so the second call overwrites the text
    // of the first; callers must copy a result before unpacking again.
    const char* first = unpack_tld(14221);
    const char* second = unpack_tld(2689);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "ua");
}

TEST(CountryTable, OrderNamesAndLookup) {
    std::size_t rows = 0;
    while (country_table[rows].desc != nullptr) ++rows;
    ASSERT_EQ(rows, 280u);
    EXPECT_EQ(country_table[0].code, 0);
    EXPECT_EQ(std::string(country_table[0].desc), koi8("Нерозв'язані/Невідомі"));

    // Generic domains come first, two-letter codes start at row 23, and the special codes a1, a2,
    // o1, ap and lan fill rows 275 to 279.
    struct {
        const char* tld;
        int row;
        const char* utf8;
    } cases[] = {
        {"com", 1, "Комерційні (com)"},
        {"net", 6, "Мережеві (net)"},
        {"org", 7, "Некомерційні організації (org)"},
        {"biz", 8, "Generic Business (biz)"},
        {"nato", 20, "Зона Nato (nato)"},
        {"travel", 22, "Travel Ind. (travel)"},
        {"ac", 23, "Ascension Island"},
        {"ad", 24, "Андора (ad)"},
        {"a1", 275, "Anonymous Proxy"},
        {"a2", 276, "Satellite Provider"},
        {"o1", 277, "Other"},
        {"ap", 278, "Asia/Pacific Region"},
        {"lan", 279, "Local Network (lan)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_country(pack_tld(c.tld)), c.row) << c.tld;
        EXPECT_EQ(std::string(country_table[c.row].desc), koi8(c.utf8)) << c.tld;
    }
    // These are found by lookup only, so their row positions are not fixed by the test.
    const char* named[][2] = {{"ua", "Україна (ua)"},
                              {"uk", "Великобританія (uk)"},
                              {"su", "СРСР (колишній, su)"},
                              {"yu", "Югославія (колишня, yu)"},
                              {"eu", "European Union"},
                              {"mf", "Saint Martin (French part)"}};
    for (const auto& n : named)
        EXPECT_EQ(std::string(country_table[find_country(pack_tld(n[0]))].desc), koi8(n[1])) << n[0];

    // Zero and codes absent from the table fall back to row 0.
    EXPECT_EQ(find_country(0), 0);
    EXPECT_EQ(find_country(pack_tld("zz")), 0);
    EXPECT_EQ(find_country(pack_tld("xyz")), 0);
}

TEST(CountryTable, EveryCodeIsUniqueAndUnpacksToItsLabel) {
    for (std::size_t row = 1; row < country_rows; ++row) {
        const std::int64_t code = country_table[row].code;
        // Zero is reserved for row 0; a later row with code 0 would share that row's code.
        ASSERT_NE(code, 0) << row;
        // The label is copied because the next call to unpack_tld reuses the returned buffer.
        const std::string label = unpack_tld(code);
        EXPECT_EQ(pack_tld(label.c_str()), code) << row;
        // A lookup that returns this exact row proves that no earlier row carries the same code.
        EXPECT_EQ(find_country(code), static_cast<int>(row)) << row << " " << label;
        // Ukrainian names end with their code: "(ua)", "(колишній, su)".
        const std::string desc = country_table[row].desc;
        bool cyrillic = false;
        // Any byte at 0x80 or above is a KOI8-U letter, since ASCII stays below 0x80.
        for (unsigned char b : desc) cyrillic = cyrillic || b >= 0x80;
        if (cyrillic) {
            // For "su" the tail is "su)", which ends "(колишній, su)".
            const std::string tail = label + ")";
            // This assert keeps the substr start inside the string.
            ASSERT_GT(desc.size(), tail.size()) << row;
            EXPECT_EQ(desc.substr(desc.size() - tail.size()), tail) << row;
        }
    }
    // Two-letter rows are in alphabetical order between travel and a1.
    for (std::size_t row = 24; row < 275; ++row)
        EXPECT_LT(std::string(unpack_tld(country_table[row - 1].code)),
                  std::string(unpack_tld(country_table[row].code)))
            << row;
}

}  // namespace
