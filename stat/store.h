// The totals as IpDailyStat reads and changes them, through the one store
// interface the gate counts through (core/store.h): the statistics files,
// or the farm's table. It is opened once from the settings (or --store)
// and no command asks which it got: the views, the history, --reset,
// --prune and --create-table are written once over the store's operations.
#pragma once

#include <string>
#include <vector>

#include "core/settings.h"
#include "stat/gather.h"
#include "stat/key_limits.h"
#include "stat/options.h"
#include "store/stores.h"

// The store that `opt` and the settings name, connected; false with
// `error` set when it can't be reached.
bool open_stat_store(const Options& opt, const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                     Stores* out, std::string* error);

// The store that the settings name, chosen and not connected, for --check.
void stat_store_for_check(const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                          Stores* out);

// A line that names the source, for the page's provenance.
std::string store_source(const Stores& store);

// A view's totals: the rows of `span`, into `out`, with the refusals of the
// local logs.
bool store_view(const Stores& store, const ViewSpan& span, const LimitOf& limit_of, FolderView* out,
                std::string* error);

// One key's history over `count` days ending with `last_day`, newest first;
// `*farm_refusals` set when its refusals are the farm's, from the store.
// With `windows`, each row holds the KiB of the windows shown, up to its day.
bool store_history(const Stores& store, const std::string& key, long last_day, int count, const ViewWindows& windows,
                   std::vector<HistoryRow>* out, bool* farm_refusals, std::string* error);

// --reset KEY [--week | --month] [--dry-run]: the key's total of today, or
// of every day of its current window, back to 0, saying which window would
// still refuse it; the exit status.
// What a reset spans: today, or the key's current week or month, as the
// gate sums them (window_span).
struct ResetSpan {
    const char* name;   // "today", "this week", "this month"
    long first_day, last_day;
    bool window;
    Window which;
};
ResetSpan reset_span_of(const Options& opt, long day);

int store_reset(const Stores& store, const Options& opt, const SettingsLimits& limits);

// --prune DAYS [--dry-run]: the totals of days before the kept ones, this
// server's fallback totals and its old logs and temporaries; the exit
// status. No day from `needed_from` on goes: the `window` ("week" or
// "month") still sums it, and the report says so.
int store_prune(const Stores& store, long older_than, bool dry_run, long needed_from, const char* window);

// --create-table: the store's place for the totals, unless it exists; the
// exit status.
int store_create(const Stores& store);
