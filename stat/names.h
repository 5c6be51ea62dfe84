// The gate's names on disk (core/layout.h) as IpDailyStat uses them: whole
// paths as text, keys decoded, and paths shown with this system's separator.
#pragma once

#include <string>

#include "core/layout.h"

// The settings file and the statistics folder of the gate's folder `cwd`;
// "" when the path can't be formed.
std::string settings_path_of(const std::string& cwd);
std::string stats_dir_of(const std::string& cwd);

// A day's refusal log (`day` days_from_civil); "" when the path can't be formed.
std::string refusal_log_path_of(const std::string& stats_dir, long day);

// The file IpDailyStat --check makes and removes to learn whether a folder
// takes new files: "IpDailyStat-check-<process id>.tmp" in `dir`, into
// `out` of `room` bytes (a folder of any depth the check is given).
bool make_write_probe_path(const char* dir, char* out, size_t room);

// The temporary beside a page IpDailyStat writes: ".~" and the process id
// after the page's own path (which IpDailyStat is given, of any length).
std::string page_temp_path(const std::string& page_path);


// The key an encoding of the gate's stands for. False for anything the
// gate's encoding could not have written.
bool decode_key(const std::string& encoded, std::string* key);
