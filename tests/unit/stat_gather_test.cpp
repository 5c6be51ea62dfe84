// IpDailyStat's listing of a folder of odd names: the gate's own files read,
// everything else skipped and counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "harness/test_paths.h"
#include "stat/gather.h"
#include "stat/store.h"
#include "harness/store_link.h"

namespace {

namespace fs = std::filesystem;
using testing_paths::ScopedDir;
using testing_paths::spit;
using testing_paths::stats_bytes;

// Only names of the gate's own form are statistics files; everything else is
// skipped and counted, temporaries apart.
TEST(Gather, OddNamesAreSkippedAndTheGatesAreRead) {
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
    for (const Entry& e : files) spit(dir.path() / e.name, stats_bytes(e.dl));
    fs::create_directory(dir.path() / "IPS-folder-2026-12-21.ini");   // a folder of a file's name
    FolderView view;
    std::string error;
    OwnedLink link = owned_link();
    Stores store;
    ASSERT_TRUE(open_stat_store(Options{}, GateSettings{}, dir.str(), link.get(), &store, &error)) << error;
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

}  // namespace
