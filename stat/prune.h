// IpDailyStat --prune DAYS [--dry-run]: removes the statistics files, the
// refusal logs and the store's logs of days before the kept ones, and
// temporaries of killed runs older than an hour; today's and yesterday's
// always stay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stat/scan.h"

// What --prune removes: for each encoded key the days of its statistics
// files before `oldest_kept` (a name is its key and its day, so the names
// need not be kept), and by name the refusal logs of those days and the
// temporaries old enough to go.
struct Prunable {
    NameArena keys_arena;
    std::unordered_map<std::string_view, std::vector<int32_t>> days_of_key;
    std::vector<std::string> others;
};

// Takes one entry of the statistics folder into `p` when it is to go:
// `temporary_is_old` tells whether a temporary of that name is old enough.
// Anything not of the gate's names stays.
void consider_for_prune(const char* name, bool is_dir, long oldest_kept,
                        const std::function<bool(const char* name)>& temporary_is_old, Prunable* p);

// The first day kept when files of more than `older_than` days ago go.
long oldest_kept_day(long today, long older_than);

// Runs --prune over `stats_dir`; the exit status.
int prune(const std::string& stats_dir, long older_than, bool dry_run);
