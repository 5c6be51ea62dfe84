// IpDailyStat's pure parts: file names read from the end, keys decoded, the
// calendar, and the structure of the HTML page.
#include <gtest/gtest.h>

#include <string>

#include "stat/report.h"

namespace {

TEST(StatsName, ParsedFromTheEnd) {
    struct Case { const char* name; bool ok; const char* key; const char* date; };
    const Case cases[] = {
        {"IPS-10.0.0.7-2026-12-21.ini", true, "10.0.0.7", "2026-12-21"},
        {"IPS-a-b-c-2026-01-02.ini", true, "a-b-c", "2026-01-02"},
        {"IPS-2026-01-01-2026-01-02.ini", true, "2026-01-01", "2026-01-02"},
        {"IPS-%3A%3A1-2026-12-21.ini", true, "::1", "2026-12-21"},
        {"IPS-fe80%3A%3A1%2512-2026-12-21.ini", true, "fe80::1%12", "2026-12-21"},
        {"IPS--2026-12-21.ini", false, "", ""},              // no key
        {"IPS-x-2026-13-01.ini", false, "", ""},             // no such month
        {"IPS-x-2026-02-30.ini", false, "", ""},
        {"IPS-x-2026-1-01.ini", false, "", ""},
        {"IPS-x-2026-12-21.ini.~4242", false, "", ""},       // a killed run's temporary
        {"IPS-bad%zz-2026-12-21.ini", false, "", ""},
        {"IPS-a%3a-2026-12-21.ini", false, "", ""},          // lower-case hex is not the gate's
        {"IPS-a%41-2026-12-21.ini", false, "", ""},          // 'A' is never escaped
        {"IPS-a:b-2026-12-21.ini", false, "", ""},           // ':' always is
        {"IPS-a%00-2026-12-21.ini", false, "", ""},
        {"ips-x-2026-12-21.ini", false, "", ""},
        {"IpDailyLim.lock", false, "", ""},
        {"IPS-x-2026-12-21.txt", false, "", ""},
    };
    for (const Case& c : cases) {
        StatsFile f;
        ASSERT_EQ(parse_stats_name(c.name, &f), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(f.key, c.key);
        EXPECT_EQ(format_date(civil_from_days(f.day)), c.date);
        EXPECT_EQ(f.name, c.name);
    }
}

TEST(Calendar, RoundTripsAndRejectsImpossibleDays) {
    for (long day = days_from_civil({1999, 12, 25}); day < days_from_civil({2031, 3, 1}); day += 7) {
        CivilDate d = civil_from_days(day);
        CivilDate back;
        ASSERT_TRUE(parse_date(format_date(d), &back));
        EXPECT_EQ(days_from_civil(back), day);
    }
    EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
    EXPECT_EQ(days_from_civil({2024, 3, 1}) - days_from_civil({2024, 2, 28}), 2);   // leap day
    CivilDate d;
    for (const char* bad : {"2026-02-29", "2026-04-31", "2026-00-10", "2026-1-1", "2026/01/01", "", "abcd-ef-gh"})
        EXPECT_FALSE(parse_date(bad, &d)) << bad;
    EXPECT_TRUE(parse_date("2028-02-29", &d));
}

TEST(HtmlPage, SelfContainedChartsWithLabels) {
    long day = days_from_civil({2026, 12, 21});
    std::vector<KeyRow> top = {{"<b>&'\"", 480}, {"10.0.0.7", 100}, {"over", 900}};
    std::vector<DayRow> days;
    for (int i = 0; i < 30; ++i) days.push_back({day - i, 3, 1000 + i, 1});
    std::string page = html_page(top, day, days, 500);

    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos) << "nothing is fetched";
    EXPECT_EQ(page.find("<b>"), std::string::npos) << "keys are escaped";
    EXPECT_NE(page.find("&lt;b&gt;&amp;&#39;&quot;"), std::string::npos);
    size_t bars = 0;
    for (size_t at = page.find("class=\"bar\""); at != std::string::npos; at = page.find("class=\"bar\"", at + 1))
        ++bars;
    EXPECT_EQ(bars, top.size() + days.size());
    EXPECT_NE(page.find("480 KiB (96.0 %) *"), std::string::npos) << "labels carry the numbers, not colour alone";
    EXPECT_NE(page.find("100 KiB (20.0 %)<"), std::string::npos);
    EXPECT_NE(page.find("12-21</text>"), std::string::npos);
    EXPECT_NE(page.find("class=\"limit\""), std::string::npos);
}

}  // namespace
