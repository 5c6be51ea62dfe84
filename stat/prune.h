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
