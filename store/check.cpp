/*
 * Passes each check on to the table's or the files' own code, if the opened stores have that part:
 * the table's checks need can.farm_counts, the files' a non-null stats_dir. Without it the list of
 * findings is empty.
 */
#include "store/check.h"

#include "store/files/check.h"
#include "store/odbc/link.h"
#include "store/parts.h"

std::vector<StoreFinding> check_store_settings(const Stores& stores) {
    if (!stores.can.farm_counts) return {};
    return check_table_settings(*stores.parts->settings);
}

// Settings that name no usable table are the settings' finding: nothing is
// tried then.
std::vector<StoreFinding> check_chosen_store(const Stores& stores) {
    // Read before farm_counts is tested, so stores.parts and its settings must be set even where
    // no table is used.
    const GateSettings& settings = *stores.parts->settings;
    if (!stores.can.farm_counts || !settings.odbc[0] || !is_table_name(settings.odbc_table) || settings.store_text_cut)
        return {};
    return probe_table(settings, stores.parts->link);
}

std::vector<StoreFinding> check_local_room(const Stores& stores) {
    return stores.stats_dir ? check_files_room(stores.stats_dir) : std::vector<StoreFinding>{};
}

std::vector<StoreFinding> check_local_key(const Stores& stores, const std::string& key) {
    return stores.stats_dir ? check_files_key(stores.stats_dir, key) : std::vector<StoreFinding>{};
}

std::vector<StoreFinding> check_local_folder(const Stores& stores) {
    return stores.stats_dir ? check_files_folder(stores.stats_dir) : std::vector<StoreFinding>{};
}
