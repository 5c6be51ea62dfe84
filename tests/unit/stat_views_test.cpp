// IpDailyStat's pure parts: file names read from the end, keys decoded, and
// the structure of the HTML page.
#include <gtest/gtest.h>

#include <string>

#include <cstdio>

#include <cstring>

#include "core/vocabulary.h"
#include "stat/cells.h"
#include "stat/dates.h"
#include "stat/views.h"

namespace {

// MiB are counted without printf, and must read exactly as printf's "%.2f"
// of the same KiB: ties (x.xx5 exactly) go to the even digit.
TEST(Cells, MibReadAsPrintfWritesThem) {
    auto printf_mib = [](int64_t kib) {
        char text[32];
        snprintf(text, sizeof text, "%.2f", static_cast<double>(kib) / 1024.0);
        return std::string(text);
    };
    for (int64_t kib = -5000; kib <= 300000; ++kib) ASSERT_EQ(mib_text(kib), printf_mib(kib)) << kib;
    for (int64_t kib : {int64_t{4294967295}, int64_t{1} << 40, (int64_t{1} << 53) - 1, int64_t{1} << 53,
                        INT64_MAX, INT64_MIN + 1, int64_t{9007199254740993}})
        EXPECT_EQ(mib_text(kib), printf_mib(kib)) << kib;
}

TEST(HtmlPage, SelfContainedChartsWithLabels) {
    long day = days_from_civil({2026, 12, 21});
    std::vector<KeyLine> top = {{"<b>&'\"", 480, 500}, {"10.0.0.7", 100, 500}, {"over", 900, 500},
                               {std::string(200, 'k'), 450, 500}};
    std::vector<DayRow> days;
    for (int i = 0; i < 30; ++i) days.push_back({day - i, 3, 1000 + i, 1});
    std::string page = html_page(top, day, days, {"2026-12-21 10:00:00", "C:\\ftp\\Daily_IP_Stat", 500, 300, {}, ""});

    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos) << "nothing is fetched";
    EXPECT_EQ(page.find("<b>"), std::string::npos) << "keys are escaped";
    EXPECT_NE(page.find("&lt;b&gt;&amp;&#39;&quot;"), std::string::npos);
    size_t bars = 0;
    for (size_t at = page.find("class=\"bar\""); at != std::string::npos; at = page.find("class=\"bar\"", at + 1))
        ++bars;
    EXPECT_EQ(bars, top.size() + 2 * days.size()) << "the keys' bars, and the days' in the chart and in the narrow list";
    EXPECT_NE(page.find("480 KiB (96.0 %) *"), std::string::npos) << "labels carry the numbers, not colour alone";
    EXPECT_NE(page.find("100 KiB (20.0 %), 400 KiB left<"), std::string::npos) << "what the key has left beside its bar";
    EXPECT_NE(page.find("450 KiB (90.0 %) *"), std::string::npos) << "90.0 printed, so marked";
    EXPECT_NE(page.find("12-21</text>"), std::string::npos);
    EXPECT_NE(page.find("class=\"limit\""), std::string::npos);
    EXPECT_NE(page.find("4 of 300 keys shown"), std::string::npos);
    EXPECT_NE(page.find("Generated 2026-12-21 10:00:00 from C:\\ftp\\Daily_IP_Stat"), std::string::npos);
    EXPECT_NE(page.find("title=\"" + std::string(200, 'k') + "\">" + std::string(39, 'k') + "\xe2\x80\xa6"),
              std::string::npos) << "a long key is cut with an ellipsis, whole in its tooltip";
    EXPECT_NE(page.find("class=\"tick\""), std::string::npos) << "the daily chart has a labelled axis";

    // One unit for every figure (GiB, by the largest): a figure too small
    // for it is written in KiB, never as zero.
    std::vector<KeyLine> large = {{"big", 2000000, 2000050}, {"small", 30, 2000050}};
    std::string mib = html_page(large, day, days, {"2026-12-21 10:00:00", "C:\\ftp\\Daily_IP_Stat", 2000050, 2, {}, ""});
    EXPECT_NE(mib.find("1.9 GiB (99.9 %) *, 50 KiB left<"), std::string::npos) << mib;
    EXPECT_NE(mib.find(">30 KiB (0.0 %), 1.9 GiB left<"), std::string::npos) << mib;
    EXPECT_EQ(mib.find(" 0.0 GiB"), std::string::npos);

    // The daily chart in one unit, by its largest day (1029 KiB: MiB), with
    // round ticks up past it.
    size_t chart = page.find("<svg id=\"daily-totals\"");
    std::string daily = page.substr(chart, page.find("</svg>", chart) - chart);
    for (const char* tick : {">0.0</text>", ">0.5</text>", ">1.0</text>", ">1.5</text>"})
        EXPECT_NE(daily.find(tick), std::string::npos) << tick;
    EXPECT_EQ(daily.find(">2.0</text>"), std::string::npos);
    EXPECT_NE(daily.find(">MiB let through a day, all keys</text>"), std::string::npos);
    EXPECT_NE(daily.find("rotate(-90)\">1.0</text>"), std::string::npos) << "values in the chart's unit";

    // A day without downloads gets no value; a key's own limit is marked,
    // refusals stand on the bars, and a farm's page says whose they are.
    days[3].total_kib = 0;
    std::vector<KeyLine> own = {{"10.0.0.7", 3000, 500, 2}, {"partner", 1500, 4096, 0}};
    std::string farm = html_page(own, day, days, {"t", "table t of database q", 500, 2, {}, "its refusal logs in C:\\srv"});
    size_t farm_chart = farm.find("<svg id=\"daily-totals\"");
    std::string farm_daily = farm.substr(farm_chart, farm.find("</svg>", farm_chart) - farm_chart);
    size_t values = 0;
    for (size_t at = farm_daily.find("class=\"value\""); at != std::string::npos; at = farm_daily.find("class=\"value\"", at + 1))
        ++values;
    EXPECT_EQ(values, days.size() - 1);
    EXPECT_NE(farm.find(">2.9 MiB (600.0 %) *, 2 refused, 0.0 MiB left</span>"), std::string::npos) << "one unit for the bars";
    EXPECT_NE(farm.find(">1.5 MiB of 4.0 MiB (36.6 %) \xe2\x97\x86, 2.5 MiB left</span>"), std::string::npos);
    EXPECT_NE(farm.find("\xe2\x97\x86 a limit of the key's own ([LIMITS])"), std::string::npos);
    EXPECT_NE(farm.find("<p>Refusals, on the bars and in the table, are this server's alone: its refusal logs in C:\\srv.</p>"),
              std::string::npos);
    EXPECT_NE(farm.find("<th>Refused (this server)</th>"), std::string::npos);
    EXPECT_NE(farm.find("class=\"limit\""), std::string::npos);

    std::vector<KeyLine> unlimited = {{"a", 100, 0}, {"b", 900, 0}};
    std::string no_limit = html_page(unlimited, day, days, {"t", "f", 0, 2, {}, ""});
    EXPECT_EQ(no_limit.find("class=\"limit\""), std::string::npos);
    EXPECT_NE(no_limit.find("title=\"100 KiB of 0\"><span class=\"bar\" style=\"width:11.1%\">"), std::string::npos)
        << "with no positive limit a bar is drawn against the largest total, not full";
}

TEST(Percent, PrintedFigureAndMarkAgree) {
    struct Case { int64_t kib, limit, tenths; bool mark; };
    const Case cases[] = {
        {450, 500, 900, true}, {449, 500, 898, false}, {89999, 100000, 899, false}, {90000, 100000, 900, true},
        {127999, 128000, 999, true}, {600, 500, 1200, true}, {0, 0, -1, false}, {5, -1, -1, false},
        // A total near the top of a BIGINT is a huge share, never a wrapped one.
        {INT64_MAX - 7, 128000, (static_cast<__int128>(INT64_MAX - 7) * 1000 / 128000 > INT64_MAX)
                                    ? INT64_MAX : static_cast<int64_t>(static_cast<__int128>(INT64_MAX - 7) * 1000 / 128000), true},
        {INT64_MAX, 1, INT64_MAX, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_tenths(c.kib, c.limit), c.tenths) << c.kib << "/" << c.limit;
        EXPECT_EQ(near_limit(c.kib, c.limit), c.mark) << c.kib << "/" << c.limit;
    }
}

// What a key has left is the least room of the limits that hold for it,
// never below 0; the mark follows the tightest of them.
TEST(Left, TheTightestLimitDecides) {
    constexpr int64_t kNone = kUnlimitedKib;
    struct Case { int64_t kib, limit, week, week_limit, month, month_limit, left; bool mark; };
    const Case cases[] = {
        {30, 100, 0, kNone, 0, kNone, 70, false},     // the day alone
        {30, 100, 130, 150, 130, 1000, 20, false},    // the week
        {30, 100, 130, 1000, 990, 1000, 10, true},    // the month, at 99 %
        {30, 100, 50, 1000, 50, 1000, 70, false},     // the day again
        {120, 100, 0, kNone, 0, kNone, 0, true},      // past its limit: 0, never below
        {30, 100, 200, 150, 0, kNone, 0, true},       // past the week's
        {30, kNone, 200, 150, 0, kNone, kNone, false},   // exempt: nothing of it is counted
        {0, -5, 0, kNone, 0, kNone, 0, false},        // a negative limit leaves nothing
    };
    for (const Case& c : cases) {
        const int64_t kib[kWindowCount] = {c.week, c.month}, limits[kWindowCount] = {c.week_limit, c.month_limit};
        EXPECT_EQ(left_kib(c.kib, c.limit, kib, limits), c.left) << c.kib << "/" << c.limit << ", " << c.week;
        EXPECT_EQ(near_any_limit(c.kib, c.limit, kib, limits), c.mark) << c.kib << "/" << c.limit << ", " << c.week;
    }
    EXPECT_EQ(refusal_kinds_text(kind_bit(RefusedBy::day) | kind_bit(RefusedBy::month)), "day+month");
    EXPECT_EQ(refusal_kinds_text(0), "");
    // The refusal log's kinds read back as the limits that wrote them.
    for (RefusedBy by : {RefusedBy::day, RefusedBy::week, RefusedBy::month, RefusedBy::store})
        for (bool group : {false, true}) {
            const char* kind = refusal_kind(group, by);
            EXPECT_EQ(refused_by_kind(kind, strlen(kind)), by) << kind;
        }
    EXPECT_EQ(refused_by_kind("per-ip-daily", 12), RefusedBy::none);
    EXPECT_EQ(refused_by_kind("per-ip", 5), RefusedBy::none) << "a kind is matched whole";
}

TEST(Csv, CellsThatASpreadsheetWouldRunStayText) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"10.0.0.7", "10.0.0.7"}, {"::1", "::1"}, {"=1+1", "\"'=1+1\""}, {"+cmd", "\"'+cmd\""},
        {"-2", "\"'-2\""}, {"@SUM(A1)", "\"'@SUM(A1)\""}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a-b", "a-b"},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << c.in;
}

TEST(Percent, OfASumHeldAtTheTopHasNoSign) {
    EXPECT_EQ(percent_text(INT64_MAX - 7, 128000).find('-'), std::string::npos);
}

// What a terminal or a page would act on is shown escaped, byte by byte:
// controls (C0, DEL, C1), the text's direction, bytes that are not UTF-8.
TEST(Keys, PrintableEscapesWhatATerminalWouldActOn) {
    struct Case { std::string key, shown; size_t width; };
    const Case cases[] = {
        {"10.0.0.7", "10.0.0.7", 8},
        {"G\xc3\xa4ste", "G\xc3\xa4ste", 5},
        {"a\tb", "a\\x09b", 6},
        {"a\x7f", "a\\x7F", 5},
        {"x\xc2\x85y", "x\\xC2\\x85y", 10},                     // U+0085, a C1 control
        {"evil\xe2\x80\xaetxt.exe", "evil\\xE2\\x80\\xAEtxt.exe", 23},   // U+202E, right-to-left override
        {"\xe2\x81\xa6x", "\\xE2\\x81\\xA6x", 13},                  // U+2066, an isolate
        {"G\xe4ste", "G\\xE4ste", 8},                              // a legacy code page byte
        {"\xd0\x93", "\xd0\x93", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.key), c.shown) << c.key;
        EXPECT_EQ(printable_width(c.key.c_str()), c.width) << c.key;
        EXPECT_EQ(printable_width(c.key.c_str()), display_width(printable(c.key))) << c.key;
    }
}

TEST(Columns, WidthInCharacters) {
    EXPECT_EQ(display_width("G\xc3\xa4ste"), 5u);
    EXPECT_EQ(display_width("\xe3\x82\xb0\xe3\x83\xab"), 2u);
}

}  // namespace
