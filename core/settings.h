// The gate's settings file, "IpDailyLim.ini" in the current directory, its
// [SETUP] keys: DAILY_KB (the daily limit per key, in KiB), TOVRIKPATH (the
// FTP server's folder, under which replies go), FLUSH (1: every stored total
// reaches the disk before the run ends), LOG_REFUSALS (1: a line for every
// refused download in the day's refusal log), WEEKLY_KB and MONTHLY_KB (the
// windows' limits), STORE, ODBC, ODBC_TABLE and STORE_FALLBACK (the farm's
// database); every key but the first two opt-in. Read by the gate's own INI
// reader on every platform, in any size and encoding it knows.
#pragma once

#include <cstdint>

#include "core/decision.h"
#include "core/ini.h"
#include "core/ini_file.h"
#include "core/limits.h"
#include "core/store.h"
#include "core/text.h"

// The daily limit without a DAILY_KB, as the settings file is written with
// it, and its value.
constexpr char kDefaultDailyKbText[] = "128000";
constexpr int32_t decimal_of(const char* text, int32_t value = 0) {
    return *text ? decimal_of(text + 1, value * 10 + (*text - '0')) : value;
}
constexpr int32_t kDefaultDailyLimitKib = decimal_of(kDefaultDailyKbText);

// Where the day's totals live: the statistics files, or a database reached
// through ODBC (STORE=odbc), shared by every server of a farm.
enum class StoreKind { files, odbc };

// Room of a connection string and of a table's name as they are read.
constexpr size_t kOdbcRoom = kPathRoom;
constexpr size_t kTableRoom = 128;

struct GateSettings {
    int32_t daily_limit_kb;
    char server_dir[kPathRoom];
    bool settings_found;   // the file existed when the run began
    bool flush;            // FLUSH other than 0: totals are flushed to disk
    bool log_refusals;     // LOG_REFUSALS other than 0: refusals are logged
    StoreKind store;               // STORE: "odbc" (any case), else the files
    char odbc[kOdbcRoom];          // ODBC: the connection string, passed on as it is
    char odbc_table[kTableRoom];   // ODBC_TABLE, default "ipdailylim_usage"
    StoreFallback fallback;        // STORE_FALLBACK: "local" (default), "refuse", "allow"
    bool store_text_cut;           // ODBC or ODBC_TABLE was longer than its room: the store is never used
    // WEEKLY_KB and MONTHLY_KB, read as DAILY_KB is: the windows' limits of
    // every key without an entry of its own; none when left out.
    bool window_set[kWindowCount];
    int64_t window_kb[kWindowCount];   // read_decimal64
};

// The keys of [SETUP] the gate reads, each with its default and the room its
// text is read with; only the first [SETUP] is read, and in it the first
// line of each key.
enum SetupKey {
    kSetupDailyKb, kSetupServerDir, kSetupFlush, kSetupLogRefusals,
    kSetupStore, kSetupOdbc, kSetupOdbcTable, kSetupStoreFallback, kSetupWeeklyKb, kSetupMonthlyKb, kSetupKeyCount
};
struct SetupKeyInfo {
    const char* name;
    const char* fallback;
    size_t room;
};
extern const SetupKeyInfo kSetupKeys[kSetupKeyCount];
// The section the gate's settings are in.
constexpr char kSetupSection[] = "SETUP";

// The texts of those keys as read, cut to their rooms (and marked so); each
// starts as its default.
struct SetupTexts {
    char values[kSetupKeyCount][kPathRoom];
    bool cut[kSetupKeyCount] = {};
    bool given[kSetupKeyCount] = {};   // read from the file, not a default
    SetupTexts();
    char* text(int key) { return values[key]; }
    size_t room(int key) const { return kSetupKeys[key].room; }
    void set(int key, const char* value, size_t n);
};

// True for a table name the store may use: letters, digits and '_', with one
// optional "schema." before it. Anything else could change what the SQL
// does, so such a store is never used.
bool is_table_name(const char* name);

// The settings those texts give, as of a settings file that was found.
GateSettings settings_from_setup(SetupTexts& texts);

// The settings of a file that was found, by the gate's rules: the first
// [SETUP], in it the first line of each key, each value cut to its room.
// `values` (kSetupKeyCount, may be null) says where each came from, so a
// check can quote the line.
GateSettings read_setup(const IniFile& file, IniValue* values);

// The built-in settings: no file found, the default limit, no server folder.
GateSettings default_settings();

// The gate's settings stage over "IpDailyLim.ini" in `current_dir`: one
// read into `file`, whose text stays for further look-ups (a key's limit);
// when the file is missing (or a folder stands in its place), the built-in
// settings, and the file written with the defaults. An existing settings file is never changed. A folder
// too deep for the settings path gives the built-in settings and writes
// nothing.
GateSettings load_settings(const char* current_dir, IniFile* file);

// Whether a settings file was there: a folder in its place counts as
// missing, an unreadable file as found (the gate takes its defaults).
inline bool settings_file_found(const IniFile& file) {
    return file.read != ReadResult::absent && file.read != ReadResult::not_a_file;
}


// A key's own limits: its [LIMITS] entry in the settings' `file`, else the
// daily limit of `settings`; and for each window its [WEEKLY] or [MONTHLY]
// entry, else the window's [SETUP] value, else none.
struct KeyLimitStage {
    RequestLimits limits;
    bool unlimited;   // [LIMITS] says "unlimited" for the key: its requests are exempt
};
KeyLimitStage key_limit_stage(const IniFile& file, const GateSettings& settings, const char* usage_key);
