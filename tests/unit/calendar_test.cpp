// Days as numbers and as text: every day between them round trips, and a
// day that can't be is refused.
#include <gtest/gtest.h>

#include "core/calendar.h"
#include "stat/dates.h"

namespace {

TEST(Calendar, RoundTripsAndRejectsImpossibleDays) {
    for (long day = days_from_civil({1999, 12, 25}); day < days_from_civil({2031, 3, 1}); day += 7) {
        CivilDate d = civil_from_days(day);
        CivilDate back;
        ASSERT_TRUE(parse_date(format_day(days_from_civil(d)), &back));
        EXPECT_EQ(days_from_civil(back), day);
    }
    EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
    EXPECT_EQ(days_from_civil({2024, 3, 1}) - days_from_civil({2024, 2, 28}), 2);   // leap day
    CivilDate d;
    for (const char* bad : {"2026-02-29", "2026-04-31", "2026-00-10", "2026-1-1", "2026/01/01", "", "abcd-ef-gh"})
        EXPECT_FALSE(parse_date(bad, &d)) << bad;
    EXPECT_TRUE(parse_date("2028-02-29", &d));
}

// The windows' first days: the ISO week's Monday and the month's first,
// across the ends of years, a leap day and weeks 53.
TEST(Calendar, WindowsBeginOnMondayAndOnTheFirst) {
    struct Case { CivilDate day, monday, first; };
    const Case cases[] = {
        {{2026, 12, 25}, {2026, 12, 21}, {2026, 12, 1}},   // a Friday
        {{2026, 12, 28}, {2026, 12, 28}, {2026, 12, 1}},   // a Monday is its own week's first
        {{2027, 1, 1}, {2026, 12, 28}, {2027, 1, 1}},      // week 53 of 2026 holds New Year's Day
        {{2027, 1, 3}, {2026, 12, 28}, {2027, 1, 1}},      // ... and ends on Sunday
        {{2027, 1, 4}, {2027, 1, 4}, {2027, 1, 1}},        // week 1 of 2027
        {{2028, 2, 29}, {2028, 2, 28}, {2028, 2, 1}},      // a leap day
        {{2028, 3, 1}, {2028, 2, 28}, {2028, 3, 1}},
        {{2020, 12, 31}, {2020, 12, 28}, {2020, 12, 1}},   // another week 53
        {{1970, 1, 1}, {1969, 12, 29}, {1970, 1, 1}},      // days before the count's start
        {{1969, 12, 31}, {1969, 12, 29}, {1969, 12, 1}},
    };
    for (const Case& c : cases) {
        long day = days_from_civil(c.day);
        EXPECT_EQ(window_span(kWeek, day).first_day, days_from_civil(c.monday)) << format_day(day);
        EXPECT_EQ(window_span(kMonth, day).first_day, days_from_civil(c.first)) << format_day(day);
    }
}

// The windows' last days: the Sunday, and the month's last, 28 or 29
// February and 31 December among them; a window's every day holds the
// same span.
TEST(Calendar, WindowsEndOnSundayAndOnTheMonthsLast) {
    struct Case { CivilDate day, sunday, last; };
    const Case cases[] = {
        {{2027, 1, 3}, {2027, 1, 3}, {2027, 1, 31}},       // a Sunday is its own week's last
        {{2026, 12, 28}, {2027, 1, 3}, {2026, 12, 31}},    // a week across New Year's Eve
        {{2026, 12, 31}, {2027, 1, 3}, {2026, 12, 31}},
        {{2026, 2, 1}, {2026, 2, 1}, {2026, 2, 28}},       // February of a common year
        {{2026, 2, 28}, {2026, 3, 1}, {2026, 2, 28}},
        {{2028, 2, 28}, {2028, 3, 5}, {2028, 2, 29}},      // ... and of a leap year
        {{2028, 2, 29}, {2028, 3, 5}, {2028, 2, 29}},
        {{2100, 2, 10}, {2100, 2, 14}, {2100, 2, 28}},     // a century that leaps not
        {{2026, 4, 30}, {2026, 5, 3}, {2026, 4, 30}},
    };
    for (const Case& c : cases) {
        long day = days_from_civil(c.day);
        for (Window w : {kWeek, kMonth}) {
            DaySpan span = window_span(w, day);
            EXPECT_EQ(span.last_day, days_from_civil(w == kWeek ? c.sunday : c.last)) << format_day(day) << " " << w;
            for (long d = span.first_day; d <= span.last_day; ++d) {
                EXPECT_EQ(window_span(w, d).first_day, span.first_day) << format_day(d);
                EXPECT_EQ(window_span(w, d).last_day, span.last_day) << format_day(d);
            }
        }
        EXPECT_EQ(window_span(kWeek, day).last_day - window_span(kWeek, day).first_day, 6);
    }
}

}  // namespace
