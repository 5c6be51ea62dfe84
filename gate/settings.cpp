#include "gate/settings.h"

#include <cstring>

#include "gate/limits.h"
#include "platform/ini.h"
#include "platform/probes.h"
#include "platform/winops.h"

namespace {

constexpr char kDefaultDailyKbText[] = "128000";
constexpr char kDefaultServerDir[] = "C:\\Program Files\\TovrikFTPD";

// Room of DAILY_KB as it is read: 31 characters and the terminator.
constexpr size_t kLimitRoom = 32;

// The temporary beside the settings file while it is first written:
// "IPS~s" and the process id, shorter than "IpDailyLim.ini", so it fits
// wherever the settings path does, and no two runs share one.
void make_settings_temp(const char* settings_path, char* out) {
    out[0] = '\0';
    const char* slash = strrchr(settings_path, '\\');
    if (!slash) return;
    char dir[kPathRoom];
    size_t n = static_cast<size_t>(slash - settings_path);
    memcpy(dir, settings_path, n);
    dir[n] = '\0';
    char pid[kNumberRoom];
    format_u32(os_process_id(), 1, pid);
    (void)join_path(out, {dir, "\\IPS~s", pid});
}

void write_defaults(const char* settings_path) {
    char temp[kPathRoom];
    make_settings_temp(settings_path, temp);
    // Failures are not told: the run goes on with the defaults, and the next
    // run finds the file still missing and tries again.
    (void)ini_write_file(settings_path, temp, "SETUP", "DAILY_KB", kDefaultDailyKbText);
    (void)ini_write_file(settings_path, temp, "SETUP", "TOVRIKPATH", kDefaultServerDir);
}

}  // namespace

GateSettings load_settings(const char* settings_path, const char* usage_key) {
    GateSettings settings = read_settings(settings_path, usage_key);
    if (!settings.settings_found) write_defaults(settings_path);
    return settings;
}

GateSettings read_settings(const char* settings_path, const char* usage_key) {
    IniFile file;   // one read for every key and the key's limit
    return read_settings_text(settings_path, usage_key, &file);
}

GateSettings read_settings_text(const char* settings_path, const char* usage_key, IniFile* file) {
    GateSettings settings{};
    settings.daily_limit_kb = kDefaultDailyKb;
    settings.key_limit_kb = kDefaultDailyKb;
    if (!path_is_file(true, settings_path)) return settings;
    ini_load(settings_path, file);
    char limit[kLimitRoom], flush[kLimitRoom], log[kLimitRoom];
    ini_get(*file, "SETUP", "TOVRIKPATH", kDefaultServerDir, settings.server_dir, sizeof settings.server_dir);
    ini_get(*file, "SETUP", "DAILY_KB", kDefaultDailyKbText, limit, sizeof limit);
    ini_get(*file, "SETUP", "FLUSH", "0", flush, sizeof flush);
    ini_get(*file, "SETUP", "LOG_REFUSALS", "0", log, sizeof log);
    settings.daily_limit_kb = read_decimal(limit);
    settings.flush = read_decimal(flush) != 0;
    settings.log_refusals = read_decimal(log) != 0;
    settings.settings_found = true;
    settings.key_limit_kb = settings.daily_limit_kb;
    if (usage_key) {   // the report asks for no key: it looks up each of its own
        KeyLimit key = find_key_limit(file->text, file->len, usage_key, settings.daily_limit_kb);
        settings.key_limit_kb = key.limit_kb;
        settings.key_unlimited = key.unlimited;
    }
    return settings;
}
