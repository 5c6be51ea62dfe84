// Daily usage accounting: one statistics file for each accounting key and
// local day, "IPS-<key>-YYYY-MM-DD.ini" in the folder "Daily_IP_Stat", holding
// the KiB let through that day under [DAILY] DL.
#pragma once

#include <cstdint>

#include "platform/winops.h"

// The answer to a limited request: go ahead, or the denial text to send.
enum class Denial { none, per_ip, group };

// Forms today's statistics path for `usage_key` in `out` (kPathRoom). False,
// with `out` empty, when it would not fit.
bool make_stats_path(const char* current_dir, const char* usage_key, const LocalDate& date,
                     char* out);

// Adds `request_kb` to today's total for `usage_key` when the sum stays
// within `daily_limit_kb`, and stores it; otherwise leaves the total as it was
// and names the denial. Creates the statistics folder when it is missing.
// The sum is compared without wrapping, so a huge total never slips under the
// limit.
Denial account_request(const char* current_dir, const char* stats_dir, const char* usage_key,
                       uint32_t request_kb, int32_t daily_limit_kb, const char* scope_letter);
