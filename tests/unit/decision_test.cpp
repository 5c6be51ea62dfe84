// The decision rule both stores apply: a request fits when the day's total
// plus the request reaches the limit at most, then each limited window's
// total likewise; the day's limit is judged first, then the week's, then
// the month's, and no total, however huge, wraps under a limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/decision.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

DayRequest request_of(uint32_t kib, int32_t day_limit, bool week, int64_t week_limit, bool month, int64_t month_limit) {
    DayRequest r{};
    r.usage_key = "10.0.0.7";
    r.day = {2026, 12, 25};
    r.request_kib = kib;
    r.limit_kib = day_limit;
    r.windows[kWeek] = {week, week_limit, 0, 6};
    r.windows[kMonth] = {month, month_limit, 0, 30};
    return r;
}

// The rule as the table's statement checks it, with the rooms it binds:
// `kib <= room` for the day, `kib <= room - (the window's other days)` for
// each limited window, in the 64 bits of a BIGINT, which never overflow.
RefusedBy as_the_statement_checks(const DayRequest& r, int64_t total, const int64_t past[kWindowCount]) {
    if (!(total <= room_under(r.limit_kib, r.request_kib))) return RefusedBy::day;
    for (Window w : {kWeek, kMonth}) {
        if (!r.windows[w].limited) continue;
        __int128 room = static_cast<__int128>(room_under(r.windows[w].limit_kib, r.request_kib)) - past[w];
        EXPECT_GE(room, std::numeric_limits<int64_t>::min()) << "the statement's BIGINT would overflow";
        if (!(total <= room)) return refusal_of_window(w);
    }
    return RefusedBy::none;
}

TEST(Decision, EachLimitIsReachedExactlyAndNeverPassed) {
    struct Case {
        const char* what;
        DayRequest request;
        int64_t total, past_week, past_month;
        RefusedBy want;
        int64_t window_total;   // the window's total before the request, for its refusal
        // Where the statement's room, held within 2^62, answers otherwise:
        // only past totals that no download reaches, and then it refuses.
        bool statement_differs = false;
        RefusedBy statement_want = RefusedBy::none;
    };
    const Case cases[] = {
        {"the day's limit reached exactly", request_of(10, 100, false, 0, false, 0), 90, 0, 0, RefusedBy::none, 0},
        {"one KiB past the day's limit", request_of(11, 100, false, 0, false, 0), 90, 0, 0, RefusedBy::day, 0},
        {"the day's first request, its size the limit", request_of(100, 100, false, 0, false, 0), 0, 0, 0, RefusedBy::none, 0},
        {"the day's first request, one past", request_of(101, 100, false, 0, false, 0), 0, 0, 0, RefusedBy::day, 0},
        {"a request of 0 KiB at the limit", request_of(0, 100, false, 0, false, 0), 100, 0, 0, RefusedBy::none, 0},
        {"a day's limit of 0", request_of(1, 0, false, 0, false, 0), 0, 0, 0, RefusedBy::day, 0},
        {"the week reached exactly", request_of(10, 1000, true, 300, false, 0), 50, 240, 0, RefusedBy::none, 0},
        {"one KiB past the week", request_of(11, 1000, true, 300, false, 0), 50, 240, 0, RefusedBy::week, 290},
        {"the month past, the week not", request_of(10, 1000, true, 5000, true, 400), 50, 100, 350, RefusedBy::month, 400},
        {"the week judged before the month", request_of(10, 1000, true, 100, true, 100), 50, 50, 50, RefusedBy::week, 100},
        {"the day judged before the windows", request_of(10, 40, true, 10, true, 10), 35, 50, 50, RefusedBy::day, 0},
        {"a window not limited is not judged", request_of(10, 1000, false, 0, true, 1000), 50, kMax, 0, RefusedBy::none, 0},
        {"a total near the top of 64 bits", request_of(4000000000u, 2147483647, false, 0, false, 0), kMax - 1, 0, 0,
         RefusedBy::day, 0},
        {"past days that saturate the sum", request_of(1, 1000, true, kMax, false, 0), 10, kMax, 0, RefusedBy::week, kMax},
        {"a week limit at the top of 64 bits", request_of(1, 1000, true, kMax, false, 0), 10, kMax - 12, 0, RefusedBy::none, 0,
         true, RefusedBy::week},
        {"a week limit at the top, days far under 2^62", request_of(1, 1000, true, kMax, false, 0), 10, int64_t{1} << 61, 0,
         RefusedBy::none, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t past[kWindowCount] = {c.past_week, c.past_month};
        int64_t window_total = -1;
        EXPECT_EQ(judge_request(c.request, c.total, past, &window_total), c.want);
        EXPECT_EQ(window_total, c.window_total);
        EXPECT_EQ(as_the_statement_checks(c.request, c.total, past), c.statement_differs ? c.statement_want : c.want)
            << "the table's statement and the rule";
    }
}

TEST(Decision, TheDaysFirstRequestIsJudgedOnNothingYet) {
    DayAnswer fits = judge_as_first(request_of(100, 100, true, 100, true, 100));
    EXPECT_TRUE(fits.allowed);
    EXPECT_FALSE(fits.had_total);
    EXPECT_EQ(fits.refused_by, RefusedBy::none);
    DayAnswer over_week = judge_as_first(request_of(100, 1000, true, 99, false, 0));
    EXPECT_FALSE(over_week.allowed);
    EXPECT_EQ(over_week.refused_by, RefusedBy::week);
    EXPECT_EQ(over_week.window_total_kib, 0);
    EXPECT_TRUE(has_windows(request_of(1, 1, false, 0, true, 1)));
    EXPECT_FALSE(has_windows(request_of(1, 1, false, 5, false, 5)));
}

}  // namespace

namespace {

// A window's refusal names its window, and no other refusal names one.
TEST(RefusalKinds, EachWindowItsOwn) {
    for (Window w : {kWeek, kMonth}) {
        Window back = w == kWeek ? kMonth : kWeek;
        EXPECT_TRUE(window_of_refusal(refusal_of_window(w), &back));
        EXPECT_EQ(back, w);
    }
    EXPECT_EQ(refusal_of_window(kWeek), RefusedBy::week);
    EXPECT_EQ(refusal_of_window(kMonth), RefusedBy::month);
    for (RefusedBy by : {RefusedBy::none, RefusedBy::day, RefusedBy::store}) {
        Window w = kWeek;
        EXPECT_FALSE(window_of_refusal(by, &w));
    }
}

}  // namespace
