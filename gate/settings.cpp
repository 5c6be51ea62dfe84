#include "gate/settings.h"

#include "platform/probes.h"
#include "platform/winops.h"

namespace {

constexpr char kDefaultDailyKbText[] = "128000";
constexpr char kDefaultServerDir[] = "C:\\Program Files\\TovrikFTPD";

// Room of DAILY_KB as it is read: 31 characters and the terminator.
constexpr size_t kLimitRoom = 32;

void write_defaults(const char* settings_path) {
    // Failures are not told: the run goes on with the defaults, and the next
    // run finds the file still missing and tries again.
    (void)os_profile_write("SETUP", "DAILY_KB", kDefaultDailyKbText, settings_path);
    (void)os_profile_write("SETUP", "TOVRIKPATH", kDefaultServerDir, settings_path);
}

}  // namespace

GateSettings load_settings(const char* settings_path) {
    GateSettings settings = read_settings(settings_path);
    if (!settings.settings_found) write_defaults(settings_path);
    return settings;
}

GateSettings read_settings(const char* settings_path) {
    GateSettings settings{};
    settings.daily_limit_kb = kDefaultDailyKb;
    if (!path_is_file(true, settings_path)) return settings;
    char limit[kLimitRoom];
    const ProfileKey keys[] = {
        {"TOVRIKPATH", kDefaultServerDir, settings.server_dir, sizeof settings.server_dir},
        {"DAILY_KB", kDefaultDailyKbText, limit, sizeof limit},
    };
    os_profile_read_keys("SETUP", keys, 2, settings_path);
    settings.daily_limit_kb = read_decimal(limit);
    settings.settings_found = true;
    return settings;
}
