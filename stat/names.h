// The gate's names on disk (gate/layout.h) as IpDailyStat uses them: whole
// paths as text, keys decoded, and paths shown with this system's separator.
#pragma once

#include <functional>
#include <string>

#include "core/layout.h"

// The settings file, the statistics folder and its lock file of the gate's
// folder `cwd`; "" when the path can't be formed.
std::string settings_path_of(const std::string& cwd);
std::string stats_dir_of(const std::string& cwd);
std::string lock_path_of(const std::string& stats_dir);

// A key's statistics file of `day` (days_from_civil), and a day's refusal
// log; "" when the path can't be formed.
std::string stats_path_of(const std::string& stats_dir, const std::string& key, long day);
std::string refusal_log_path_of(const std::string& stats_dir, long day);

// A file of the folder: `dir` and the `name` a listing gave.
std::string entry_path(const std::string& dir, const char* name);

// A name of a statistics file: its day and its encoded key. False for any
// other name.
bool parse_stats_file(const char* name, size_t n, long* day, std::string* encoded_key);

// The key an encoding of the gate's stands for. False for anything the
// gate's encoding could not have written.
bool decode_key(const std::string& encoded, std::string* key);

// `path` as this system shows it: with '/' on POSIX, where the gate's paths
// hold '\\' for it.
std::string shown(const std::string& path);

// Calls `visit` with each entry's name; false when the folder can't be read.
bool list_names(const std::string& dir, const std::function<void(const char* name, bool is_dir)>& visit);
