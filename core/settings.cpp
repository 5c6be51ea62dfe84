#include "core/settings.h"

#include <cstring>

#include "core/ini_file.h"
#include "core/layout.h"
#include "core/limits.h"
#include "core/vocabulary.h"
#include "platform/winops.h"

namespace {

// TOVRIKPATH is read cut to its room in bytes; a cut folder starts more than
// kPathChars characters even at four bytes each, so it can never form a
// reply path.
static_assert(kSetupKeyCount <= kMostKeys, "every [SETUP] key is looked up in the one walk");
static_assert((sizeof(GateSettings::server_dir) - 1 + 3) / 4 > kPathChars,
              "a cut server folder must not fit a reply path");

constexpr char kDefaultServerDir[] = "C:\\Program Files\\TovrikFTPD";

void write_defaults(const char* current_dir, const char* settings_path) {
    char temp[kPathRoom];
    if (!make_settings_temp_path(current_dir, temp)) return;   // never longer than the settings path
    // Failures are not told: the run goes on with the defaults, and the next
    // run finds the file still missing and tries again.
    for (int key : {kSetupDailyKb, kSetupServerDir})
        (void)ini_write_file(settings_path, temp, kSetupSection, kSetupKeys[key].name, kSetupKeys[key].fallback);
}

}  // namespace

GateSettings load_settings(const char* current_dir, IniFile* file) {
    char settings_path[kPathRoom];
    // A folder too deep for the settings path: the defaults, and nothing written.
    if (!make_settings_path(current_dir, settings_path)) return default_settings();
    ini_load(settings_path, file);
    if (settings_file_found(*file)) return read_setup(*file, nullptr);
    write_defaults(current_dir, settings_path);
    return default_settings();
}

GateSettings default_settings() {
    // Every field set, the texts empty: a run need not clear their rooms.
    GateSettings settings;
    settings.daily_limit_kb = kDefaultDailyLimitKib;
    settings.server_dir[0] = settings.odbc[0] = settings.odbc_table[0] = '\0';
    settings.settings_found = settings.flush = settings.log_refusals = settings.store_text_cut = false;
    settings.store = StoreKind::files;
    settings.fallback = StoreFallback::local;
    for (int w = 0; w < kWindowCount; ++w) {
        settings.window_set[w] = false;
        settings.window_kb[w] = 0;
    }
    return settings;
}

// DAILY_KB and the switches are read with room for 31 characters, as the
// server folder is with its path's.
constexpr size_t kWordRoom = 32;
const SetupKeyInfo kSetupKeys[kSetupKeyCount] = {
    {"DAILY_KB", kDefaultDailyKbText, kWordRoom},
    {"TOVRIKPATH", kDefaultServerDir, kPathRoom},
    {"FLUSH", "0", kWordRoom},
    {"LOG_REFUSALS", "0", kWordRoom},
    {"STORE", "", kWordRoom},
    {"ODBC", "", kOdbcRoom},
    {"ODBC_TABLE", "ipdailylim_usage", kTableRoom},
    {"STORE_FALLBACK", "local", kWordRoom},
    {window_names(kWeek).setup_key, "", kWordRoom},
    {window_names(kMonth).setup_key, "", kWordRoom},
};

SetupTexts::SetupTexts() {
    for (int k = 0; k < kSetupKeyCount; ++k) set(k, kSetupKeys[k].fallback, strlen(kSetupKeys[k].fallback));
}

void SetupTexts::set(int key, const char* value, size_t n) {
    cut[key] = n > room(key) - 1;
    ini_copy_value(value, n, text(key), room(key));
}

bool is_table_name(const char* name) {
    bool dot = false;
    size_t part = 0;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        if (c == '.' && !dot && part > 0) {
            dot = true;
            part = 0;
            continue;
        }
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) return false;
        ++part;
    }
    return part > 0;
}

GateSettings settings_from_setup(SetupTexts& texts) {
    GateSettings settings = default_settings();
    // Each text fits its field: both have the key's room.
    (void)join_text(settings.server_dir, sizeof settings.server_dir, {texts.text(kSetupServerDir)});
    settings.daily_limit_kb = read_decimal(texts.text(kSetupDailyKb));
    settings.flush = read_decimal(texts.text(kSetupFlush)) != 0;
    settings.log_refusals = read_decimal(texts.text(kSetupLogRefusals)) != 0;
    settings.settings_found = true;
    if (!store_named(texts.text(kSetupStore), &settings.store)) settings.store = StoreKind::files;
    (void)join_text(settings.odbc, sizeof settings.odbc, {texts.text(kSetupOdbc)});
    (void)join_text(settings.odbc_table, sizeof settings.odbc_table, {texts.text(kSetupOdbcTable)});
    const char* fallback = texts.text(kSetupStoreFallback);
    // A connection string or table name cut short could name another
    // database or table: such a store is never used.
    settings.store_text_cut = texts.cut[kSetupOdbc] || texts.cut[kSetupOdbcTable];
    if (!fallback_named(fallback, &settings.fallback)) settings.fallback = StoreFallback::local;
    const int window_keys[kWindowCount] = {kSetupWeeklyKb, kSetupMonthlyKb};
    for (int w = 0; w < kWindowCount; ++w) {
        settings.window_set[w] = texts.given[window_keys[w]];
        settings.window_kb[w] = settings.window_set[w] ? read_decimal64(texts.text(window_keys[w])) : 0;
    }
    return settings;
}

GateSettings read_setup(const IniFile& file, IniValue* values) {
    IniValue found[kSetupKeyCount];
    if (!values) values = found;
    const char* names[kSetupKeyCount];
    for (int k = 0; k < kSetupKeyCount; ++k) names[k] = kSetupKeys[k].name;
    ini_find_keys(file.text, file.len, kSetupSection, names, kSetupKeyCount, values);   // one walk for them all
    SetupTexts texts;
    for (int k = 0; k < kSetupKeyCount; ++k) {
        if (!values[k].has_value) continue;
        texts.set(k, values[k].value, values[k].len);
        texts.given[k] = true;
    }
    return settings_from_setup(texts);
}


KeyLimitStage key_limit_stage(const IniFile& file, const GateSettings& settings, const char* usage_key) {
    KeyLimit defaults[kLimitSections] = {{false, settings.daily_limit_kb, 0, -1}};
    for (int i = 0; i < kWindowCount; ++i) {
        Window w = static_cast<Window>(i);
        defaults[limit_section_of(w)] = {!settings.window_set[w], settings.window_kb[w], 0, -1};
    }
    KeyLimit found[kLimitSections];
    find_key_limits(file.text, file.len, usage_key, defaults, found);
    // The day's limit was read in 32 bits, so it fits them.
    KeyLimitStage stage{{static_cast<int32_t>(found[kDayLimits].limit_kib), {}, {}}, found[kDayLimits].unlimited};
    for (int i = 0; i < kWindowCount; ++i) {
        Window w = static_cast<Window>(i);
        stage.limits.window_limited[w] = !found[limit_section_of(w)].unlimited;
        stage.limits.window_kib[w] = found[limit_section_of(w)].limit_kib;
    }
    return stage;
}
