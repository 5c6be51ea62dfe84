// IpDailyStat --check's findings of the stores the opener gave, as the gate
// uses them: what the chosen store's settings say, the store itself tried
// (the table: it connects, to time the connection), and this server's
// statistics files in their folder. Nothing is found where a store has no
// such part.
#pragma once

#include <string>
#include <vector>

#include "core/store.h"
#include "store/stores.h"

std::vector<StoreFinding> check_store_settings(const Stores& stores);
std::vector<StoreFinding> check_chosen_store(const Stores& stores);
// The room the files' names leave a key in their folder, a key's own file,
// and the folder's lock file and temporaries.
std::vector<StoreFinding> check_local_room(const Stores& stores);
std::vector<StoreFinding> check_local_key(const Stores& stores, const std::string& key);
std::vector<StoreFinding> check_local_folder(const Stores& stores);
