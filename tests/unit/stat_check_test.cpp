// The check's findings over [LIMITS] and the windows' settings, as the gate
// applies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "harness/test_paths.h"
#include "stat/check.h"
#include "harness/store_link.h"

namespace {

namespace fs = std::filesystem;
using testing_paths::ScopedDir;
using testing_paths::spit;
using testing_paths::stats_bytes;

// True when a line of `report` starts with `start`.
bool has_line(const std::string& report, const std::string& start) {
    return report.compare(0, start.size(), start) == 0 || report.find("\n" + start) != std::string::npos;
}

// The check's report on a gate's folder whose settings are `settings`
// (and, with `key`, what applies to that key).
std::string check_report(const std::string& settings, const std::string& key = "") {
    ScopedDir dir;
    spit(dir.path() / "IpDailyLim.ini", settings);
    int errors = 0;
    OwnedLink link = owned_link();
    return check_folder(dir.str(), key, link.get(), &errors);
}

// The check's findings over [LIMITS], as the gate applies the entries: what
// changes nothing is said, what changes something is not.
TEST(Check, LimitFindingsFollowTheGatesRule) {
    struct Finding { const char* limits; std::vector<const char*> want; std::vector<const char*> not_want; };
    const Finding cases[] = {
        {"10.0.0.0/8=5\r\n10.0.0.0/8=6\r\n", {"warning: line 5: 10.0.0.0/8 again; line 4 applies"}, {}},
        {"Staff=5\r\nSTAFF=6\r\n", {"warning: line 5: STAFF again; line 4 applies"}, {}},
        {"10.0.0.7/32=5\r\n10.0.0.7=500\r\n", {}, {"warning: line 5"}},              // the exact name applies
        {"10.0.0.7=500\r\n10.0.0.7/32=5\r\n", {"warning: line 5: 10.0.0.7/32 again; line 4 applies"}, {}},
        {"10.0.0.0/8=5\r\n10.1.0.0/16=5\r\n", {"warning: line 5: 10.1.0.0/16 changes nothing: the wider line 4"}, {}},
        {"10.0.0.0/8=5\r\n10.1.0.0/16=6\r\n", {}, {"warning: line 5"}},
        {"10.0.0.0/8=5\r\n10.1.0.0/16=6\r\n10.1.2.0/24=6\r\n", {"warning: line 6: 10.1.2.0/24 changes nothing: the wider line 5"}, {}},
        {"::/0=5\r\n10.0.0.0/8=5\r\n", {"warning: line 4: ::/0 holds IPv4-mapped"}, {"warning: line 5"}},   // ::/0 holds no IPv4 key
        {"::ffff:10.0.0.0/104=5\r\n10.1.0.0/16=5\r\n", {"warning: line 5: 10.1.0.0/16 changes nothing"}, {"warning: line 4"}},
        // The hex form holds mapped keys only, all of them held by 10.0.0.0/8 too.
        {"10.0.0.0/8=5\r\n::ffff:a00:0/104=5\r\n",
         {"warning: line 5: ::ffff:a00:0/104 holds IPv4-mapped", "warning: line 5: ::ffff:a00:0/104 again; line 4 applies"}, {}},
        {"::ffff:a00:0/104=5\r\n10.0.0.0/8=5\r\n", {}, {"warning: line 5"}},   // the IPv4 range holds more
        {"a=unlimted\r\n", {"warning: line 4: a: the gate reads 'unlimted' as 0 KiB"}, {}},
        {"10.0.0.0/33=5\r\n", {"warning: line 4: 10.0.0.0/33 is not an address range"}, {}},
    };
    for (const Finding& c : cases) {
        SCOPED_TRACE(c.limits);
        std::string report = check_report(std::string("[SETUP]\r\nDAILY_KB=9\r\n[LIMITS]\r\n") + c.limits);
        for (const char* line : c.want) EXPECT_TRUE(has_line(report, line)) << "no " << line << " in\n" << report;
        for (const char* line : c.not_want) EXPECT_FALSE(has_line(report, line)) << line << " in\n" << report;
    }
}

// The windows' settings and sections, checked as [LIMITS] is.
TEST(Check, WindowFindings) {
    struct Finding { const char* text; std::vector<const char*> want; std::vector<const char*> not_want; };
    const Finding cases[] = {
        {"WEEKLY_KB=700\r\n", {"ok: WEEKLY_KB=700: each key's KiB over the ISO week (Monday to Sunday) are limited too"},
         {"warning: line 3: unknown key"}},
        {"MONTHLY_KB=5k\r\n", {"warning: line 3: MONTHLY_KB '5k' reads as 5"}, {}},
        {"MONTHLY_KB=lots\r\n", {"error: line 3: MONTHLY_KB 'lots' is not a number"}, {}},
        {"[WEEKLY]\r\n10.0.0.0/8=5\r\n10.0.0.0/8=6\r\n",
         {"warning: line 5: 10.0.0.0/8 again; line 4 applies", "ok: 2 entries in [WEEKLY]",
          "ok: WEEKLY_KB is not set: only the keys of [WEEKLY] have a limit over the ISO week"},
         {"warning: line 3: unknown section"}},
        {"[MONTHLY]\r\na=unlimted\r\n", {"warning: line 4: a: the gate reads 'unlimted' as 0 KiB", "ok: 1 entry in [MONTHLY]"},
         {}},
        {"", {}, {"WEEKLY_KB", "MONTHLY_KB", "[WEEKLY]"}},   // no windows: nothing said of them
        // 64 bits: a month past 2 TiB as it reads, digits past the range held at its top.
        {"MONTHLY_KB=3000000000\r\n", {"ok: MONTHLY_KB=3000000000: each key's KiB over the calendar month are limited too"},
         {"warning: line 3: MONTHLY_KB"}},
        {"WEEKLY_KB=99999999999999999999\r\n",
         {"warning: line 3: WEEKLY_KB '99999999999999999999' is past the largest limit a window takes: the gate reads it "
          "as 9223372036854775807 KiB, no limit in practice"},
         {}},
        {"[MONTHLY]\r\nbig=99999999999999999999\r\n",
         {"warning: line 4: big: '99999999999999999999' is past the largest limit a window takes: the gate reads it as "
          "9223372036854775807 KiB, no limit in practice"},
         {}},
    };
    // --check KEY names each window's limit and where it came from.
    {
        const std::string windows =
            "[SETUP]\r\nDAILY_KB=9\r\nWEEKLY_KB=40\r\n[MONTHLY]\r\n10.0.0.0/8=100\r\n[WEEKLY]\r\n10.0.0.7=unlimited\r\n";
        std::string report = check_report(windows, "10.0.0.7");
        EXPECT_TRUE(has_line(report, "limit for 10.0.0.7: 9 KiB a day, from DAILY_KB")) << report;
        EXPECT_TRUE(has_line(report, "limit for 10.0.0.7: none over a week, from [WEEKLY] line 7: 10.0.0.7")) << report;
        EXPECT_TRUE(has_line(report, "limit for 10.0.0.7: 100 KiB a month, from [MONTHLY] line 5: 10.0.0.0/8")) << report;
        report = check_report(windows, "10.9.9.9");
        EXPECT_TRUE(has_line(report, "limit for 10.9.9.9: 40 KiB a week, from WEEKLY_KB")) << report;
    }
    for (const Finding& c : cases) {
        SCOPED_TRACE(c.text);
        std::string report = check_report(std::string("[SETUP]\r\nDAILY_KB=9\r\n") + c.text);
        for (const char* line : c.want) EXPECT_TRUE(has_line(report, line)) << "no " << line << " in\n" << report;
        for (const char* line : c.not_want) EXPECT_EQ(report.find(line), std::string::npos) << line << " in\n" << report;
    }
}

}  // namespace
