// The statistics files' names, the files store's own: a key's file of a
// day and its temporaries, the folder's lock file, its replacement and a
// key's slot of it, a key's window sums and the name a merge gives a total
// it moves. Nothing outside the store forms or reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/calendar.h"
#include "core/layout.h"

constexpr char kLockFileName[] = "IpDailyLim.lock";

// The temporary through which a lock file that can't be locked is replaced:
// the lock's path, "~" and the process id in hex, into `out` of `room`
// bytes (kLockTempRoom holds it for any lock path): a few characters longer
// than the lock's, so a folder deep enough for the lock file has its
// replacement too.
constexpr size_t kLockTempRoom = kPathRoom + 16;
bool make_lock_temp_path(const char* lock_path, char* out, size_t room);

// "<stats_dir>\IpDailyLim.lock"
bool make_lock_path(const char* stats_dir, char* out);

// The slot of the lock file that guards `usage_key`'s statistics files: the
// key folded as the file system folds names (os_fold_name), so two keys that
// share a file share a slot.
uint32_t lock_slot(const char* usage_key);

// A statistics file's name "IPS-<encoded key>-YYYY-MM-DD.ini" from a key
// already encoded (`n` bytes) and a day's "YYYY-MM-DD", into `out` (`room`).
bool join_stats_name(const char* encoded_key, size_t n, const char* iso_date, char* out, size_t room);

// A statistics file's name "IPS-<encoded key>-YYYY-MM-DD.ini", and its path
// in `stats_dir`.
bool make_stats_name(const char* usage_key, const CivilDate& day, char* out);
bool make_stats_path(const char* stats_dir, const char* usage_key, const CivilDate& day, char* out);

// Reads a name of that form from its end, so keys may hold '-': its day and
// where its encoded key lies (`name` + 4, `*key_len` bytes). False for any
// other name.
constexpr size_t kStatsNameHead = sizeof "IPS-" - 1;
constexpr size_t kStatsNameTail = sizeof "-YYYY-MM-DD.ini" - 1;
bool parse_stats_name(const char* name, size_t n, CivilDate* day, size_t* key_len);

// A key's sums of its windows' past days, "<stats_dir>\IPW-<encoded key>.ini":
// made again on the key's first request of each day, so the windows need
// no reading of every past day on every request. Shorter than the key's
// statistics file names, so it fits wherever they do; the sums are only
// what those files say, and may be removed at any time.
bool make_window_sums_path(const char* stats_dir, const char* usage_key, char* out);
bool is_window_sums_name(const char* name);

// A total that IpDailyStat --merge-local has taken out of the statistics
// files and is adding to the farm's table: its file renamed "IPM-..." for
// "IPS-...", in the same folder (so it fits wherever that did). One that a
// stopped merge left is reported, never added again.
bool make_merge_name(const char* stats_name, char* out, size_t room);
bool parse_merge_name(const char* name, size_t n, CivilDate* day, size_t* key_len);

// The temporary through which `slot`'s statistics files are replaced: the
// slot's own ("IPS~" and five hex digits) for a run that holds its lock, the
// process's ("IPS~p" and its id) for one that goes on without it.
bool make_temp_path(const char* stats_dir, uint32_t slot, bool locked, char* out);

// A temporary that has not been written for this long is one a killed run
// left: IpDailyStat reports and prunes it.
constexpr int64_t kStaleTemporarySeconds = 3600;
// A key's window sums not written for this long are of a day long gone.
constexpr int64_t kStaleWindowSumsSeconds = 2 * 24 * 3600;

// A temporary of the gate's ("IPS~..."), or of an earlier version
// ("IPS-....ini.~<digits>").
bool is_temporary_name(const char* name);
