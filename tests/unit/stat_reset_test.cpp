// What --reset spans: today alone, or the whole week or month that holds
// today, as the gate sums them.
#include <gtest/gtest.h>

#include "core/calendar.h"
#include "stat/dates.h"
#include "stat/options.h"
#include "stat/store.h"

namespace {

TEST(ResetSpans, TodayTheWeekOrTheMonth) {
    struct Case { CivilDate today; bool week, month; CivilDate first, last; bool window; };
    const Case cases[] = {
        {{2026, 12, 31}, false, false, {2026, 12, 31}, {2026, 12, 31}, false},
        {{2026, 12, 31}, true, false, {2026, 12, 28}, {2027, 1, 3}, true},     // a week into the next year
        {{2026, 12, 31}, false, true, {2026, 12, 1}, {2026, 12, 31}, true},    // the month from its first, not the week's Monday
        {{2028, 2, 29}, false, true, {2028, 2, 1}, {2028, 2, 29}, true},
        {{2026, 3, 1}, true, false, {2026, 2, 23}, {2026, 3, 1}, true},        // a Sunday ends its week
        {{2026, 3, 1}, false, true, {2026, 3, 1}, {2026, 3, 31}, true},
    };
    for (const Case& c : cases) {
        Options opt;
        opt.reset_week = c.week;
        opt.reset_month = c.month;
        ResetSpan span = reset_span_of(opt, days_from_civil(c.today));
        SCOPED_TRACE(format_day(days_from_civil(c.today)) + (c.week ? " --week" : c.month ? " --month" : ""));
        EXPECT_EQ(span.first_day, days_from_civil(c.first));
        EXPECT_EQ(span.last_day, days_from_civil(c.last));
        EXPECT_EQ(span.window, c.window);
        if (c.window) {
            EXPECT_EQ(span.which, c.week ? kWeek : kMonth);
        }
    }
}

}  // namespace
