// The gate's names on disk, in one place: the settings file and its
// temporary, the reply file, the statistics folder, a statistics file's name
// (formed from a key and a day, and parsed back), the temporaries that
// replace statistics files, the lock file, its replacement and a key's slot
// of it, the refusal and store logs, and IpDailyStat's write probe and
// page temporary. The gate
// and IpDailyStat form and read every such name here and nowhere else.
//
// Paths are Windows-style text formed in kPathRoom buffers; every make_*
// returns false, with `out` empty, when the result would not fit (kPathChars
// characters, or kNameUnits for one name), and a caller then ends its stage
// rather than pass an empty path on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/calendar.h"
#include "core/text.h"

constexpr char kSettingsFileName[] = "IpDailyLim.ini";
constexpr char kStatsDirName[] = "Daily_IP_Stat";
constexpr char kLockFileName[] = "IpDailyLim.lock";

// "<current directory>\IpDailyLim.ini", and the temporary beside it while a
// missing settings file is first written: "IPS~s" and the process id,
// shorter than the name it replaces, so it fits wherever the file does.
bool make_settings_path(const char* current_dir, char* out);
bool make_settings_temp_path(const char* current_dir, char* out);

// The reply path "<server_dir>\output\ask-onFilePreDownload.<reply_id>".
// False, with `out` empty, when `reply_id` is empty or holds a byte that
// is_name_special() names, or when the path would not fit: the run then has
// no reply to remove or write.
bool make_reply_path(const char* server_dir, const char* reply_id, char* out);

// The server's "output" folder, where replies go.
bool make_reply_folder(const char* server_dir, char* out);

// The temporary through which a lock file that can't be locked is replaced:
// the lock's path, "~" and the process id in hex, into `out` of `room`
// bytes (kLockTempRoom holds it for any lock path): a few characters longer
// than the lock's, so a folder deep enough for the lock file has its
// replacement too.
constexpr size_t kLockTempRoom = kPathRoom + 16;
bool make_lock_temp_path(const char* lock_path, char* out, size_t room);

// The file IpDailyStat --check makes and removes to learn whether a folder
// takes new files: "IpDailyStat-check-<process id>.tmp" in `dir`, into
// `out` of `room` bytes (a folder of any depth the check is given).
bool make_write_probe_path(const char* dir, char* out, size_t room);

// The temporary beside a page IpDailyStat writes: ".~" and the process id
// after the page's own path (which IpDailyStat is given, of any length).
std::string page_temp_path(const std::string& page_path);

// "<current directory>\Daily_IP_Stat".
bool make_stats_dir(const char* current_dir, char* out);

// "<stats_dir>\IpDailyLim.lock"
bool make_lock_path(const char* stats_dir, char* out);

// The slot of the lock file that guards `usage_key`'s statistics files: the
// key folded as the file system folds names (os_fold_name), so two keys that
// share a file share a slot.
uint32_t lock_slot(const char* usage_key);

// Keys in file names: bytes that is_name_special() names, and '%' itself,
// become '%' and two upper-case hex digits; every other byte stays, so IPv4
// addresses and plain group names keep their names. False, with `out` empty,
// when it would not fit in `room`.
bool key_byte_is_escaped(unsigned char c);
bool encode_key(const char* key, char* out, size_t room);

// One byte of a key as it stands in a name, into `out`: the byte itself, or
// '%' and two upper-case hex digits. Returns how many bytes (1 or 3).
size_t encode_key_byte(unsigned char c, char out[3]);

// True when the `n` bytes at `encoded` are exactly what encode_key writes for
// some key (no stray special byte, no needless or malformed escape).
bool is_key_encoding(const char* encoded, size_t n);

// The key of an encoding of the gate's into `out` (`room` bytes, n + 1 are
// always enough). False for anything encode_key could not have written.
bool decode_key(const char* encoded, size_t n, char* out, size_t room);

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

// A temporary of the gate's ("IPS~..."), or of an earlier version
// ("IPS-....ini.~<digits>").
bool is_temporary_name(const char* name);

// The refusal log of a day, "<stats_dir>\refused-YYYY-MM-DD.log", and its
// name read back.
bool make_refusal_log_path(const char* stats_dir, const CivilDate& day, char* out);
bool parse_refusal_log_name(const char* name, CivilDate* day);

// The store's log of a day, "<stats_dir>\store-YYYY-MM-DD.log": a line for
// every run that found the database unusable and took its fallback.
bool make_store_log_path(const char* stats_dir, const CivilDate& day, char* out);
bool parse_store_log_name(const char* name, CivilDate* day);
