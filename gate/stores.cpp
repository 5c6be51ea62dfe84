/*
 * Ties the statistics files and the database into one choice of stores kept inside the caller's
 * GateStores. open_stores must run first, and close_stores last, as it may end the process.
 */
#include "gate/stores.h"

#include "core/layout.h"
#include "platform/winops.h"

void open_stores(const GateSettings& settings, const char* current_dir, GateStores* out) {
    out->files.flush = settings.flush;
    out->files.merged = settings.store == StoreKind::odbc;
    out->has_stats = make_stats_dir(current_dir, out->files.stats_dir);
    out->file_totals = file_store(&out->files);
    out->database = OdbcStoreState::of(settings);
    out->database_totals = odbc_store(&out->database);
    // Without a statistics folder the files can't be formed, as the store
    // or as the fallback.
    const TotalsStore* local = out->has_stats ? &out->file_totals : nullptr;
    // With odbc the files are the fallback; otherwise they are both store and fallback.
    out->choice = {settings.store == StoreKind::odbc ? &out->database_totals : local, local, settings.fallback};
}

const char* stats_dir_of(const GateStores& stores) { return stores.has_stats ? stores.files.stats_dir : nullptr; }

void close_stores(const GateStores& stores) {
    if (stores.database.abandoned || stores.database.loaded) os_exit_now(0);
}
