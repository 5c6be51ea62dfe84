// The totals as IpDailyStat reads and changes them, through one interface
// whatever keeps them: the statistics files, or the farm's table. It is
// opened once from the settings (or --store) and no command asks which it
// got. The gate asks its own stores one thing (gate/store.h); these are the
// administrator's operations over the same totals.
#pragma once

#include <string>
#include <vector>

#include "gate/settings.h"
#include "stat/options.h"
#include "stat/scan.h"
#include "stat/table.h"

// What --check found of a store: one finding each.
struct StoreFinding {
    enum Kind { ok, warning, error } kind;
    std::string text;
};

struct StatStore;
struct StatStoreOps {
    // Whether the store can be read at all; false with `error` set (the
    // files: a folder that is not there).
    bool (*ready)(const StatStore& store, std::string* error);
    // A line that names the source, for the page's provenance.
    std::string (*source)(const StatStore& store);
    // A view's totals: the rows of `span`, into `out`.
    bool (*view)(const StatStore& store, const ViewSpan& span, const LimitOf& limit_of, FolderView* out,
                 std::string* error);
    // One key's history over `count` days ending with `last_day`, newest first.
    bool (*history)(const StatStore& store, const std::string& key, long last_day, int count,
                    std::vector<HistoryRow>* out, std::string* error);
    // --reset KEY [--dry-run]: today's total of `key` back to 0; the exit status.
    int (*reset)(const StatStore& store, const std::string& key, bool dry_run);
    // --prune DAYS [--dry-run]: the totals (and the local logs) of days before
    // the kept ones; the exit status.
    int (*prune)(const StatStore& store, long older_than, bool dry_run);
    // --create-table: the store's place for the totals, unless it exists;
    // the exit status.
    int (*create)(const StatStore& store);
    // --check: what the store itself says when tried as the gate uses it
    // (the table: reached, its columns and key, the rights, what it does
    // with keys). It connects itself, to time the connection.
    std::vector<StoreFinding> (*probe)(const StatStore& store, const GateSettings& settings);
};

struct StatStore {
    const StatStoreOps* ops = nullptr;
    std::string stats_dir;    // the gate's statistics folder: refusals and fallbacks are there whatever the store
    StoreLink* link = nullptr;   // the table's connection, for a store of the table
};

// The store the settings name, for --check: chosen, not connected.
void stat_store_for_check(const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                          StatStore* out);

// Opens the store the settings (or `opt.store`, or --create-table) name;
// false with `error` set when it can't be reached.
bool open_stat_store(const Options& opt, const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                     StatStore* out, std::string* error);
