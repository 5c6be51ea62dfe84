// IpDailyStat --prune DAYS [--dry-run]: the store removes its totals of
// days before the kept ones (stat/store.h); here, what the statistics
// folder holds besides totals: the refusal logs and the store's logs of
// those days, and temporaries of killed runs older than an hour. Today's
// and yesterday's always stay.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gate/store.h"

// Whether an entry of the statistics folder besides totals is to go:
// `temporary_is_old` tells whether a temporary of that name is old enough.
// Anything not of the gate's names stays.
bool is_prunable_other(const char* name, bool is_dir, long oldest_kept,
                       const std::function<bool(const char* name)>& temporary_is_old);

// The first day kept when files of more than `older_than` days ago go.
long oldest_kept_day(long today, long older_than);

// Removes (with `dry_run`, tells) the old logs and temporaries of
// `stats_dir` in name order, each told to `reporter`. False when the folder
// can't be listed.
bool prune_local_files(const std::string& stats_dir, long oldest_kept, bool dry_run, PruneReporter* reporter);
