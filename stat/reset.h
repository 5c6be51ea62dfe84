// IpDailyStat --reset KEY [--dry-run]: today's total of KEY back to 0, under
// the gate's lock for the key, so no run in between is lost.
#pragma once

#include <string>

// Runs --reset in the statistics folder `stats_dir`; the exit status.
int reset(const std::string& stats_dir, const std::string& key, bool dry_run);
