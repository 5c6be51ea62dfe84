// IpDailyStat --prune DAYS [--dry-run]: the store removes its totals of
// days before the kept ones (stat/store.h); here, what the statistics
// folder holds besides the store's own files: the refusal logs and the
// store's logs of those days. Today's and yesterday's always stay.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/ini_file.h"
#include "core/settings.h"
#include "stat/document.h"
#include "core/store.h"

// Whether an entry of the statistics folder besides the store's is to go:
// a log of a day before `oldest_kept`. Anything else stays.
bool is_prunable_other(const char* name, bool is_dir, long oldest_kept);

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
