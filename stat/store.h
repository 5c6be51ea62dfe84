// The totals as IpDailyStat reads and changes them, through the one store
// interface the gate counts through (gate/store.h): the statistics files,
// or the farm's table. It is opened once from the settings (or --store)
// and no command asks which it got: the views, the history, --reset,
// --prune and --create-table are written once over the store's operations.
#pragma once

#include <string>
#include <vector>

#include "gate/settings.h"
#include "gate/store_files.h"
#include "gate/store_odbc.h"
#include "stat/options.h"
#include "stat/scan.h"
#include "stat/table.h"

// What --check found of a store: one finding each.
struct StoreFinding {
    enum Kind { ok, warning, error } kind;
    std::string text;
};

struct StatStore {
    TotalsStore totals{};   // the store the settings (or --store) name
    // This server's statistics files: the store itself, or the table's
    // fallback, whose totals a prune removes too. The refusal and store
    // logs are in its folder whatever the store.
    TotalsStore local{};
    FileStoreState files{};
    OdbcStoreState table{};
    std::string stats_dir;
    StoreLink* link = nullptr;   // the table's connection, for a store of the table
    // --check's tries of the store as the gate uses it (the table: reached,
    // its columns and key, the rights, what it does with keys); none for
    // the files, whose part is the folders'. It connects itself, to time
    // the connection.
    std::vector<StoreFinding> (*probe)(const StatStore& store, const GateSettings& settings) = nullptr;
    StatStore() = default;
    StatStore(const StatStore&) = delete;   // the stores point into it
    StatStore& operator=(const StatStore&) = delete;
};

// The store the settings name, for --check: chosen, not connected.
void stat_store_for_check(const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                          StatStore* out);

// Opens the store the settings (or `opt.store`, or --create-table) name;
// false with `error` set when it can't be reached.
bool open_stat_store(const Options& opt, const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                     StatStore* out, std::string* error);

// A failure of the store as one line: the database's answer with its
// SQLSTATE, or the store's own words.
std::string store_error(const StoreFailure& failure);

// A line that names the source, for the page's provenance.
std::string store_source(const StatStore& store);

// A view's totals: the rows of `span`, into `out`, with the refusals of the
// local logs.
bool store_view(const StatStore& store, const ViewSpan& span, const LimitOf& limit_of, FolderView* out,
                std::string* error);

// One key's history over `count` days ending with `last_day`, newest first;
// `*farm_refusals` set when its refusals are the farm's, from the store.
bool store_history(const StatStore& store, const std::string& key, long last_day, int count,
                   std::vector<HistoryRow>* out, bool* farm_refusals, std::string* error);

// --reset KEY [--dry-run]: today's total of `key` back to 0; the exit status.
int store_reset(const StatStore& store, const std::string& key, bool dry_run);

// --prune DAYS [--dry-run]: the totals of days before the kept ones, this
// server's fallback totals and its old logs and temporaries; the exit
// status. No day from `needed_from` on goes: the `window` ("week" or
// "month") still sums it, and the report says so.
int store_prune(const StatStore& store, long older_than, bool dry_run, long needed_from, const char* window);

// --create-table: the store's place for the totals, unless it exists; the
// exit status.
int store_create(const StatStore& store);
