#include "gate/settings.h"

#include <cstring>

#include "gate/limits.h"
#include "gate/ini_file.h"
#include "gate/layout.h"
#include "platform/winops.h"

namespace {

constexpr char kDefaultDailyKbText[] = "128000";
constexpr char kDefaultServerDir[] = "C:\\Program Files\\TovrikFTPD";

void write_defaults(const char* current_dir, const char* settings_path) {
    char temp[kPathRoom];
    if (!make_settings_temp_path(current_dir, temp)) return;   // never longer than the settings path
    // Failures are not told: the run goes on with the defaults, and the next
    // run finds the file still missing and tries again.
    (void)ini_write_file(settings_path, temp, "SETUP", "DAILY_KB", kDefaultDailyKbText);
    (void)ini_write_file(settings_path, temp, "SETUP", "TOVRIKPATH", kDefaultServerDir);
}

}  // namespace

GateSettings load_settings(const char* current_dir, const char* usage_key) {
    char settings_path[kPathRoom];
    // A folder too deep for the settings path: the defaults, and nothing written.
    if (!make_settings_path(current_dir, settings_path)) return default_settings();
    IniFile file;   // one read for every key and the key's limit
    GateSettings settings = read_settings_text(settings_path, usage_key, &file);
    if (!settings.settings_found) write_defaults(current_dir, settings_path);
    return settings;
}

GateSettings default_settings() {
    GateSettings settings{};
    settings.daily_limit_kb = kDefaultDailyLimitKib;
    settings.key_limit_kib = kDefaultDailyLimitKib;
    return settings;
}

const SetupKeyInfo kSetupKeys[kSetupKeyCount] = {
    {"DAILY_KB", kDefaultDailyKbText},
    {"TOVRIKPATH", kDefaultServerDir},
    {"FLUSH", "0"},
    {"LOG_REFUSALS", "0"},
};

SetupTexts::SetupTexts() {
    for (int k = 0; k < kSetupKeyCount; ++k) set(k, kSetupKeys[k].fallback, strlen(kSetupKeys[k].fallback));
}

char* SetupTexts::text(int key) { return key == kSetupServerDir ? server_dir : small[key]; }

size_t SetupTexts::room(int key) const { return key == kSetupServerDir ? sizeof server_dir : sizeof small[0]; }

void SetupTexts::set(int key, const char* value, size_t n) { ini_copy_value(value, n, text(key), room(key)); }

GateSettings settings_from_setup(SetupTexts& texts) {
    GateSettings settings = default_settings();
    memcpy(settings.server_dir, texts.text(kSetupServerDir), sizeof settings.server_dir);
    settings.daily_limit_kb = read_decimal(texts.text(kSetupDailyKb));
    settings.flush = read_decimal(texts.text(kSetupFlush)) != 0;
    settings.log_refusals = read_decimal(texts.text(kSetupLogRefusals)) != 0;
    settings.settings_found = true;
    settings.key_limit_kib = settings.daily_limit_kb;
    return settings;
}

GateSettings read_settings_text(const char* settings_path, const char* usage_key, IniFile* file) {
    ini_load(settings_path, file);
    // A folder in its place counts as missing; an unreadable file as found,
    // with every value its default.
    if (file->read == ReadResult::absent || file->read == ReadResult::not_a_file) return default_settings();
    SetupTexts texts;
    for (int k = 0; k < kSetupKeyCount; ++k)
        ini_get(*file, "SETUP", kSetupKeys[k].name, kSetupKeys[k].fallback, texts.text(k), texts.room(k));
    GateSettings settings = settings_from_setup(texts);
    if (usage_key) {   // the report asks for no key: it looks up each of its own
        KeyLimit key = find_key_limit(file->text, file->len, usage_key, settings.daily_limit_kb);
        settings.key_limit_kib = key.limit_kib;
        settings.key_unlimited = key.unlimited;
    }
    return settings;
}
