// The gate's settings file, "IpDailyLim.ini" in the current directory:
// [SETUP] DAILY_KB (the daily limit per key, in KiB), TOVRIKPATH (the FTP
// server's folder, under which replies go) and, opt-in, FLUSH (1: every
// stored total reaches the disk before the run ends) and LOG_REFUSALS (1: a
// line for every refused download in the day's refusal log). Read by the gate's own
// INI reader on every platform, in any size and encoding it knows.
#pragma once

#include <cstdint>

#include "gate/text.h"
#include "platform/ini.h"

constexpr int32_t kDefaultDailyKb = 128000;

struct GateSettings {
    int32_t daily_limit_kb;
    char server_dir[kPathRoom];
    bool settings_found;   // the file existed when the run began
    bool flush;            // FLUSH other than 0: totals are flushed to disk
    bool log_refusals;     // LOG_REFUSALS other than 0: refusals are logged
    int32_t key_limit_kb;  // the request's key's own limit ([LIMITS]), else DAILY_KB
    bool key_unlimited;    // [LIMITS] says "unlimited" for the key: its requests are exempt
};

// Reads the settings from `settings_path` in one read, with the limit of
// `usage_key` (may be null); when the file is missing, returns the built-in
// limit with no server folder. Writes nothing.
GateSettings read_settings(const char* settings_path, const char* usage_key);

// read_settings that leaves the file's text in `file` for further look-ups.
GateSettings read_settings_text(const char* settings_path, const char* usage_key, IniFile* file);

// The gate's settings stage: read_settings, and when the file is missing,
// writes it with the defaults. An existing settings file is never changed.
GateSettings load_settings(const char* settings_path, const char* usage_key);
