// IpDailyStat's parts where a fault would hide: a listing of a folder of odd
// names, prune's choice of files, and the check's findings over [LIMITS].
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "stat/check.h"
#include "stat/prune.h"
#include "stat/gather.h"
#include "stat/store.h"
#include "store/odbc/link.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using testing_paths::ScopedDir;
using testing_paths::spit;

std::string dl(const std::string& kib) { return "[DAILY]\r\nDL=" + kib + "\r\n"; }

// Only names of the gate's own form are statistics files; everything else is
// skipped and counted, temporaries apart.
TEST(Scan, OddNamesAreSkippedAndTheGatesAreRead) {
    ScopedDir dir;
    const long day = days_from_civil({2026, 12, 21});
    struct Entry { const char* name; const char* dl; };
    const Entry files[] = {
        {"IPS-10.0.0.7-2026-12-21.ini", "5"},
        {"IPS-a-b-2026-12-21-2026-12-21.ini", "6"},     // a key holding '-' and a date
        {"IPS-%3A%3A1-2026-12-21.ini", "7"},            // ::1
        {"IPS-x-2026-12-20.ini", "100"},                // another day
        {"IPS--2026-12-21.ini", "1"},                   // no key: skipped
        {"IPS-a%3a-2026-12-21.ini", "1"},               // not the gate's hex: skipped
        {"IPS-a:b-2026-12-21.ini", "1"},                // ':' unescaped: skipped
        {"IPS-x-2026-02-30.ini", "1"},                  // no such day: skipped
        {"ips-x-2026-12-21.ini", "1"},                  // letter case: skipped
        {"IPS~00abc.tmp", "9"},                         // a temporary
        {"IPW-10.0.0.7.ini", "9"},                      // a key's window sums: neither
        {"IPS-x-2026-12-21.ini.~77", "9"},              // an earlier version's temporary
        {"IpDailyLim.lock", ""},
        {"refused-2026-12-21.log", ""},
        {"notes.txt", "x"},
    };
    for (const Entry& e : files) spit(dir.path() / e.name, dl(e.dl));
    fs::create_directory(dir.path() / "IPS-folder-2026-12-21.ini");   // a folder of a file's name
    FolderView view;
    std::string error;
    StoreLink link;
    StatStore store;
    ASSERT_TRUE(open_stat_store(Options{}, GateSettings{}, dir.str(), &link, &store, &error)) << error;
    ASSERT_TRUE(store_view(store, {day, true, day - 1, day}, [](const char*) { return int64_t{100}; }, &view, &error))
        << error;
    std::vector<std::string> keys;
    for (const KeyRow& r : view.keys) keys.push_back(std::string(r.key) + "=" + std::to_string(r.kib));
    EXPECT_EQ(keys, (std::vector<std::string>{"::1=7", "a-b-2026-12-21=6", "10.0.0.7=5"}));
    ASSERT_EQ(view.days.size(), 2u);
    EXPECT_EQ(view.days[0].total_kib, 18);
    EXPECT_EQ(view.days[1].total_kib, 100);
    EXPECT_EQ(view.days[1].at_limit, 1u);
    EXPECT_EQ(view.notes.temporaries, 2u);
    EXPECT_EQ(view.notes.skipped, 7u) << "five bad names, notes.txt and the folder";
    EXPECT_EQ(view.days[0].refused, 0) << "an empty log is a log";
}

// Prune takes the gate's files of days before the kept ones, refusal logs of
// those days, and temporaries only when old enough; nothing else, ever.
TEST(Prune, ChoosesOnlyTheGatesOldFiles) {
    const long today = days_from_civil({2026, 12, 22});
    const long oldest_kept = oldest_kept_day(today, 30);
    EXPECT_EQ(oldest_kept, today - 30);
    EXPECT_EQ(oldest_kept_day(today, 0), today - 1) << "yesterday always stays";
    ScopedDir dir;
    const char* names[] = {
        "IPS-10.0.0.7-2026-11-21.ini",   // 31 days ago: goes
        "IPS-10.0.0.7-2026-11-22.ini",   // 30 days ago: stays
        "IPS-10.0.0.7-2026-01-01.ini",   // goes, with the key's other day
        "IPS-a-b-2025-12-31.ini",        // goes
        "IPS-a%3a-2020-01-01.ini",       // not the gate's: stays
        "refused-2026-01-01.log",        // goes
        "refused-2026-12-21.log",        // stays
        "store-2026-01-01.log",          // goes
        "store-2026-12-21.log",          // stays
        "IPS~old.tmp",                   // an old temporary: goes
        "IPS~new.tmp",                   // stays
        "IPW-10.0.0.7.ini",              // a key's window sums of today: stay
        "IPW-10.0.0.8.ini",              // of three days ago: go
        "notes-2020-01-01.ini",          // stays
        "IpDailyLim.lock",               // stays
    };
    for (const char* name : names) spit(dir.path() / name, dl("1"));
    fs::last_write_time(dir.path() / "IPS~old.tmp", fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(dir.path() / "IPW-10.0.0.8.ini", fs::file_time_type::clock::now() - std::chrono::hours(72));
    fs::create_directory(dir.path() / "IPS-dir-2020-01-01.ini");   // a folder stays
    StoreLink link;
    StatStore store;
    std::string error;
    ASSERT_TRUE(open_stat_store(Options{}, GateSettings{}, dir.str(), &link, &store, &error)) << error;
    struct Told {
        std::vector<std::string> lines;
        PruneOthers others;
    } told{{}, {dir.str(), oldest_kept, {}}};
    PruneReporter reporter{
        [](void* context, const char* text, bool) { static_cast<Told*>(context)->lines.push_back(text); },
        [](void* context, const char* name, bool is_dir) { static_cast<Told*>(context)->others.collect(name, is_dir); },
        &told, 0, 0};
    StoreFailure failure{};
    ASSERT_TRUE(store.totals.ops->prune_totals(store.totals, oldest_kept, true, &reporter, &failure))
        << failure.message;
    prune_others(&told.others, true, &reporter);
    const std::vector<std::string>& lines = told.lines;
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "would remove IPS-10.0.0.7-2026-01-01.ini", "would remove IPS-10.0.0.7-2026-11-21.ini",
                         "would remove IPS-a-b-2025-12-31.ini", "would remove IPS~old.tmp",
                         "would remove IPW-10.0.0.8.ini",
                         "would remove refused-2026-01-01.log", "would remove store-2026-01-01.log"}));
    EXPECT_EQ(reporter.files, 7u);
    EXPECT_EQ(reporter.failures, 0u);
    EXPECT_EQ(fs::exists(dir.path() / "IPS-a-b-2025-12-31.ini"), true) << "a dry run removes nothing";
}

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
    StoreLink link;
    return check_folder(dir.str(), key, &link, &errors);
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
