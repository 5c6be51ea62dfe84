// The stores a run may count in, opened from the settings: the statistics
// files (the store itself, or the database's fallback) and, with STORE=odbc,
// the database. They own what the run must do at its end.
#pragma once

#include "core/settings.h"
#include "gate/accounting.h"
#include "store/files/files_store.h"
#include "store/odbc/odbc_store.h"

struct GateStores {
    FileStoreState files{};
    OdbcStoreState database{};
    TotalsStore file_totals{};
    TotalsStore database_totals{};
    bool has_stats = false;   // the statistics folder's path could be formed
    StoreChoice choice{};
    GateStores() = default;
    GateStores(const GateStores&) = delete;   // the stores point into it
    GateStores& operator=(const GateStores&) = delete;
};

// Opens the stores that `settings` name, in place; none is touched yet.
void open_stores(const GateSettings& settings, const char* current_dir, GateStores* out);

// The statistics folder, for the logs; null when none can be formed.
const char* stats_dir_of(const GateStores& stores);

// Ends the run's use of the stores. Once a driver manager was loaded the
// process ends here, without unloading it: its work may still be blocked in
// the driver, and no driver's clean-up at exit (seen to abort under Wine)
// may touch a run whose outcome is already in files.
void close_stores(const GateStores& stores);
