// The gate's names on disk that both programs share: the settings file and
// its temporary, the reply file, the statistics folder, a key's encoding in
// a name, the refusal and store logs. The statistics files' own names are
// the files store's (store/files/names.h), IpDailyStat's own its
// (stat/names.h).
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

// A file of the folder: `dir` and the `name` a listing gave.
std::string entry_path(const std::string& dir, const char* name);

// `path` as this system shows it: with '/' on POSIX, where the gate's paths
// hold '\\' for it.
std::string shown(const std::string& path);

// "<current directory>\Daily_IP_Stat".
bool make_stats_dir(const char* current_dir, char* out);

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

// The refusal log of a day, "<stats_dir>\refused-YYYY-MM-DD.log", and its
// name read back.
bool make_refusal_log_path(const char* stats_dir, const CivilDate& day, char* out);
bool parse_refusal_log_name(const char* name, CivilDate* day);

// The store's log of a day, "<stats_dir>\store-YYYY-MM-DD.log": a line for
// every run that found the database unusable and took its fallback.
bool make_store_log_path(const char* stats_dir, const CivilDate& day, char* out);
bool parse_store_log_name(const char* name, CivilDate* day);
