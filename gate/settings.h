// The gate's settings file, "IpDailyLim.ini" in the current directory:
// [SETUP] DAILY_KB (the daily limit per key, in KiB), TOVRIKPATH (the FTP
// server's folder, under which replies go) and, opt-in, FLUSH (1: every
// stored total reaches the disk before the run ends) and LOG_REFUSALS (1: a
// line for every refused download in the day's refusal log). Read by the gate's own
// INI reader on every platform, in any size and encoding it knows.
#pragma once

#include <cstdint>

#include "gate/text.h"
#include "gate/ini_file.h"

constexpr int32_t kDefaultDailyLimitKib = 128000;

struct GateSettings {
    int32_t daily_limit_kb;
    char server_dir[kPathRoom];
    bool settings_found;   // the file existed when the run began
    bool flush;            // FLUSH other than 0: totals are flushed to disk
    bool log_refusals;     // LOG_REFUSALS other than 0: refusals are logged
    int32_t key_limit_kib;  // the request's key's own limit ([LIMITS]), else DAILY_KB
    bool key_unlimited;    // [LIMITS] says "unlimited" for the key: its requests are exempt
};

// The keys of [SETUP] the gate reads, each with its default; only the first
// [SETUP] is read, and in it the first line of each key.
enum SetupKey { kSetupDailyKb, kSetupServerDir, kSetupFlush, kSetupLogRefusals, kSetupKeyCount };
struct SetupKeyInfo {
    const char* name;
    const char* fallback;
};
extern const SetupKeyInfo kSetupKeys[kSetupKeyCount];

// The texts of those keys as read, cut to their rooms (DAILY_KB, FLUSH and
// LOG_REFUSALS 31 characters, TOVRIKPATH kPathRoom bytes); each starts as
// its default.
struct SetupTexts {
    char small[kSetupKeyCount][32];
    char server_dir[kPathRoom];
    SetupTexts();
    char* text(int key);
    size_t room(int key) const;
    void set(int key, const char* value, size_t n);
};

// The settings those texts give, as of a settings file that was found.
GateSettings settings_from_setup(SetupTexts& texts);

// Reads the settings from `settings_path` in one read, with the limit of
// `usage_key` (may be null), and leaves the file's text in `file` for further
// look-ups; when the file is missing (or a folder stands in its place),
// returns default_settings(). Writes nothing.
GateSettings read_settings_text(const char* settings_path, const char* usage_key, IniFile* file);

// The built-in settings: no file found, the default limit, no server folder.
GateSettings default_settings();

// The gate's settings stage over "IpDailyLim.ini" in `current_dir`:
// read_settings, and when the file is missing, writes it with the defaults.
// An existing settings file is never changed. A folder too deep for the
// settings path gives the built-in settings and writes nothing.
GateSettings load_settings(const char* current_dir, const char* usage_key);
