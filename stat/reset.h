// IpDailyStat --reset KEY [--dry-run]: today's total of KEY back to 0, under
// the gate's lock for the key, so no run in between is lost.
#pragma once

#include <cstdint>
#include <string>

// What --reset says of `key`: that it has no total today (`had_total`
// false), or that its `kib` go (or with `dry_run` would go) to 0.
std::string reset_report(const std::string& key, bool had_total, int64_t kib, bool dry_run);

// Runs --reset in the statistics folder `stats_dir`; the exit status.
int reset(const std::string& stats_dir, const std::string& key, bool dry_run);
