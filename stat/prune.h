// IpDailyStat --prune DAYS [--dry-run]: the store removes its totals of
// days before the kept ones (stat/store.h); here, what the statistics
// folder holds besides totals: the refusal logs and the store's logs of
// those days, temporaries of killed runs not written for an hour and keys'
// window sums of days long gone. Today's and yesterday's always stay.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/ini_file.h"
#include "core/settings.h"
#include "core/store.h"

// A key's window sums not written for this long are of a day long gone.
constexpr int64_t kStaleWindowSumsSeconds = 2 * 24 * 3600;

// Whether an entry of the statistics folder besides totals is to go:
// `age_of` tells the seconds since an entry was written (-1: unknown).
// Anything not of the gate's names stays.
bool is_prunable_other(const char* name, bool is_dir, long oldest_kept,
                       const std::function<int64_t(const char* name)>& age_of);

// The first day kept when files of more than `older_than` days ago go.
long oldest_kept_day(long today, long older_than);

// The first day that a configured window (WEEKLY_KB or a [WEEKLY] entry,
// MONTHLY_KB or a [MONTHLY] entry) still sums on `today`, `*which` "week"
// or "month"; LONG_MAX without windows.
long first_day_windows_need(const SettingsDocument& doc, long today, const char** which);

// The entries of the statistics folder that go besides its totals, as the
// files' listing shows them to `collect` (see PruneReporter::besides).
struct PruneOthers {
    std::string stats_dir;
    long oldest_kept;
    std::vector<std::string> names;
    void collect(const char* name, bool is_dir);
};

// Removes (with `dry_run`, tells) the entries `others` collected, in name
// order, each told to `reporter`.
void prune_others(PruneOthers* others, bool dry_run, PruneReporter* reporter);
