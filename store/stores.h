// The stores a program counts in or reads, opened from the settings: the
// one way in for the gate and IpDailyStat alike. The store chosen is the
// statistics files, or the farm's table with this server's files as its
// local fallback. What a caller needs of them are their operations
// (core/store.h) and the few facts below; none asks which store it got, and
// none reaches inside one.
#pragma once

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/store.h"

// What the chosen store can do beyond the gate's question, for what a
// program tells of it.
struct StoreAbilities {
    bool farm_counts = false;      // its totals are the farm's; this server's own (its fallback's) are `local`'s
    bool takes_drain = false;      // the local files' totals drain into it (--merge-local)
    bool keeps_refusals = false;   // it may keep the farm's refusals (TotalsReader's take_refused)
};

// IpDailyStat's connection to the database, made at most once a program run
// and kept to its end; the gate's add connects on its own instead.
struct StoreLink;
StoreLink* new_store_link();
// The program's end, with `status`: where a driver manager was loaded, it
// ends at once, so no driver's clean-up runs at exit nor waits for a
// connection left blocked inside one (everything is written by then).
void end_store_link(StoreLink* link, int status);

// What a program asks of the opener.
struct StoreOpening {
    const GateSettings* settings = nullptr;   // must outlive the stores
    const char* stats_dir = nullptr;          // this server's statistics folder; null when none can be formed
    const char* store_word = nullptr;         // "files" or "odbc" (IpDailyStat's --store); null: the settings' STORE
    bool flush = false;                       // a stored total is on disk before the run ends (the gate's FLUSH)
    StoreLink* link = nullptr;                // IpDailyStat's connection; null for the gate
};

struct StoreParts;   // each store's own state, kept in place (the gate's run takes nothing from the heap)
constexpr size_t kStorePartsRoom = 2048;
struct Stores {
    TotalsStore chosen{};   // ops null: none can be formed (the files without their folder)
    TotalsStore local{};    // this server's statistics files; ops null without their folder
    StoreFallback fallback = StoreFallback::local;
    StoreAbilities can{};
    const char* stats_dir = nullptr;   // the folder of the files and the logs; null: none
    const char* place = "";            // where the farm's totals are, as a message names them (the table)
    const char* name = "files";        // the chosen store as STORE names it, for the metrics' label
    StoreParts* parts;
    Stores();
    ~Stores();
    Stores(const Stores&) = delete;   // the stores point into it
    Stores& operator=(const Stores&) = delete;

  private:
    alignas(16) unsigned char room_[kStorePartsRoom];
};

// Opens the stores `opening` names, in place; none is touched yet.
void open_stores(const StoreOpening& opening, Stores* out);

// The gate's end of its use of the stores. Once a driver manager was loaded
// the process ends here, without unloading it: its work may still be
// blocked in the driver, and no driver's clean-up at exit (seen to abort
// under Wine) may touch a run whose outcome is already in files.
void close_stores(const Stores& stores);

// IpDailyStat's connection of the chosen store over its link (nothing to do
// for the files); false with `error` set (one line, no password) when the
// farm's can't be reached.
bool connect_stores(Stores* stores, std::string* error);

// A failure of a store as one line: the database's answer with its
// SQLSTATE, or the store's own words.
std::string store_error(const StoreFailure& failure);
