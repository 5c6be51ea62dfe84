// The store IpDailyStat reads and changes, opened from the settings: the
// statistics files, or the farm's table with this server's files as its
// fallback. What a command needs of it are its operations (core/store.h)
// and the few facts below; no command asks which store it got, and none
// reaches inside one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/store.h"

// What --check found of a store: one finding each.
struct StoreFinding {
    enum Kind { ok, warning, error } kind;
    std::string text;
};

// The connection to the database, made at most once a program run and kept
// to its end; its own to the store.
struct StoreLink;
StoreLink* new_store_link();
// The program's end, with `status`: where a driver manager was loaded, it
// ends at once, so no driver's clean-up runs at exit nor waits for a
// connection left blocked inside one (everything is written by then).
void end_store_link(StoreLink* link, int status);

struct StatStoreParts;   // each store's own state
struct StatStore {
    TotalsStore totals{};   // the store the settings (or --store) name
    // This server's statistics files: the store itself, or the farm's
    // fallback, whose totals a prune removes too and --merge-local drains.
    // The refusal and store logs are in its folder whatever the store.
    TotalsStore local{};
    std::string stats_dir;
    // The totals are the farm's, kept apart from this server's fallback
    // totals in `local`.
    bool farm = false;
    std::string place;   // where the farm's totals are, as a message names it (the table)
    // --check's tries of the store as the gate uses it; none for the files,
    // whose part is the folders'. It connects itself, to time the connection.
    std::vector<StoreFinding> (*probe)(const StatStore& store, const GateSettings& settings) = nullptr;
    std::unique_ptr<StatStoreParts> parts;
    StatStore();
    ~StatStore();
    StatStore(const StatStore&) = delete;   // the stores point into it
    StatStore& operator=(const StatStore&) = delete;
};

// The store the settings name (the farm's where `farm`), chosen and not
// yet connected: for --check, whose probe connects.
void choose_stat_store(const GateSettings& settings, const std::string& stats_dir, StoreLink* link, bool farm,
                       StatStore* out);

// The same, connected; false with `error` set when the farm's can't be reached.
bool open_stat_store(const GateSettings& settings, const std::string& stats_dir, StoreLink* link, bool farm,
                     StatStore* out, std::string* error);

// A failure of the store as one line: the database's answer with its
// SQLSTATE, or the store's own words.
std::string store_error(const StoreFailure& failure);
