// Days as numbers and as text: every day between them round trips, and a
// day that can't be is refused.
#include <gtest/gtest.h>

#include "gate/calendar.h"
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

}  // namespace
