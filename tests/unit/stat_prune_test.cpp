// What --prune chooses: the gate's files of days before the kept ones, and
// nothing else, ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "harness/test_paths.h"
#include "stat/prune.h"
#include "stat/store.h"
#include "harness/store_link.h"

namespace {

namespace fs = std::filesystem;
using testing_paths::ScopedDir;
using testing_paths::spit;
using testing_paths::stats_bytes;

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
    for (const char* name : names) spit(dir.path() / name, stats_bytes("1"));
    fs::last_write_time(dir.path() / "IPS~old.tmp", fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(dir.path() / "IPW-10.0.0.8.ini", fs::file_time_type::clock::now() - std::chrono::hours(72));
    fs::create_directory(dir.path() / "IPS-dir-2020-01-01.ini");   // a folder stays
    OwnedLink link = owned_link();
    Stores store;
    std::string error;
    ASSERT_TRUE(open_stat_store(Options{}, GateSettings{}, dir.str(), link.get(), &store, &error)) << error;
    struct Told {
        std::vector<std::string> lines;
        PruneOthers others;
    } told{{}, {dir.str(), oldest_kept, {}}};
    PruneReporter reporter{
        [](void* context, std::string_view text, bool) { static_cast<Told*>(context)->lines.emplace_back(text); },
        [](void* context, const char* name, bool is_dir) { static_cast<Told*>(context)->others.collect(name, is_dir); },
        &told, 0, 0};
    StoreFailure failure{};
    ASSERT_TRUE(store.chosen.ops->prune_totals(store.chosen, oldest_kept, true, &reporter, &failure))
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

// Many keys, named in no order, each with old days and a kept one: each
// old file is named once, by key in the order of their names and each
// key's days in turn, and no kept one is.
TEST(Prune, NamesEveryOldFileOfManyKeysInOrder) {
    const long today = days_from_civil({2026, 12, 22});
    const long oldest_kept = oldest_kept_day(today, 30);
    ScopedDir dir;
    std::vector<std::string> want;
    for (int k = 1500; k > 0; --k) {
        std::string key = "10." + std::to_string(k % 7) + "." + std::to_string(k / 256) + "." + std::to_string(k % 256);
        for (const char* day : {"2026-11-02", "2026-10-01", "2026-12-20"}) {
            std::string name = "IPS-" + key + "-" + day + ".ini";
            spit(dir.path() / name, stats_bytes("1"));
            if (std::string(day) != "2026-12-20") want.push_back("would remove " + name);
        }
    }
    std::sort(want.begin(), want.end());   // by key, then by day: the day's digits sort as its dates
    OwnedLink link = owned_link();
    Stores store;
    std::string error;
    ASSERT_TRUE(open_stat_store(Options{}, GateSettings{}, dir.str(), link.get(), &store, &error)) << error;
    std::vector<std::string> lines;
    PruneReporter reporter{
        [](void* context, std::string_view text, bool) { static_cast<std::vector<std::string>*>(context)->emplace_back(text); },
        nullptr, &lines, 0, 0};
    StoreFailure failure{};
    ASSERT_TRUE(store.chosen.ops->prune_totals(store.chosen, oldest_kept, true, &reporter, &failure)) << failure.message;
    EXPECT_EQ(lines, want);
    EXPECT_EQ(reporter.files, want.size());
}

}  // namespace
