// Daily usage accounting: one statistics file for each accounting key and
// local day, "IPS-<key>-YYYY-MM-DD.ini" in the folder "Daily_IP_Stat", holding
// the KiB let through that day under [DAILY] DL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winops.h"

// The answer to a limited request: go ahead, or the denial text to send.
enum class Denial { none, per_ip, group };

// How long a run waits for another run of the same key before it goes on
// unlocked, as if there were no lock at all.
constexpr uint32_t kLockWaitMs = 2000;

// The lock file in the statistics folder, and the slot of it that guards the
// statistics files of `usage_key`: the key is folded as the file system folds
// names (os_fold_name), since Windows keeps "Staff" and "staff", "Группа"
// and "группа" in one file, so they must wait for each other.
constexpr char kLockFileName[] = "IpDailyLim.lock";
uint32_t lock_slot(const char* usage_key);

// Writes `key` as it stands in a statistics file's name: bytes that
// is_name_special() names, and '%' itself, become '%' and two upper-case hex
// digits; every other byte stays, so IPv4 addresses and plain group names keep
// their names. False, with `out` empty, when it would not fit in `room`.
bool encode_key(const char* key, char* out, size_t room);

// Forms the statistics file's name "IPS-<encoded key>-YYYY-MM-DD.ini" in
// `out` (kPathRoom). False, with `out` empty, when it would not fit: in
// kPathChars characters, or in one entry's name (kNameUnits).
bool make_stats_name(const char* usage_key, const LocalDate& date, char* out);

// Forms today's statistics path for `usage_key` in `out` (kPathRoom). False,
// with `out` empty, when it would not fit.
bool make_stats_path(const char* current_dir, const char* usage_key, const LocalDate& date,
                     char* out);

// The refusal log of a day in the statistics folder: one line a refused
// download, "YYYY-MM-DD HH:MM:SS", the key as in file names, the KiB asked
// for, the day's total, the limit, "per-ip" or "group", and the requested path
// with control bytes as \xNN, separated by tabs and ended by CR LF.
constexpr char kRefusalLogPrefix[] = "refused-";
constexpr char kRefusalLogSuffix[] = ".log";

// How a run records what it decided.
struct RecordOptions {
    bool flush;                  // a stored total is on disk before the run ends
    bool log_refusals;           // a refusal gets its line in the day's log
    const char* download_path;   // for the log line
};

// The temporary through which the statistics files of `slot` are replaced
// (make_stats_path's folder): the slot's own for a run that holds its lock,
// one of the process's for a run without. Empty when it would not fit.
void make_temp_path(const char* stats_dir, uint32_t slot, bool locked, char* out);

// Adds `request_kb` to today's total for `usage_key` when the sum stays
// within `daily_limit_kb`, and stores it; otherwise leaves the total as it was
// and names the denial. Creates the statistics folder when it is missing.
// Runs for the same key are serialised by a lock in that folder, so no KiB is
// lost between overlapping runs. The sum is compared without wrapping, so a
// huge total never slips under the limit. `options` say how the outcome is
// recorded.
Denial account_request(const char* current_dir, const char* stats_dir, const char* usage_key,
                       uint32_t request_kb, int32_t daily_limit_kb, const char* scope_letter,
                       const RecordOptions& options);
