// The statistics files' part of IpDailyStat --check, in the folder
// `stats_dir`: the room their names leave a key, a key's own file, the
// folder's lock file and the temporaries of killed runs.
#pragma once

#include <string>
#include <vector>

#include "core/store.h"

std::vector<StoreFinding> check_files_room(const char* stats_dir);
std::vector<StoreFinding> check_files_key(const char* stats_dir, const std::string& key);
std::vector<StoreFinding> check_files_folder(const char* stats_dir);
