// The parts of IpDailyStat --check, one file for each thing it checks: the
// settings (check_settings), the [LIMITS] entries (check_limits), the
// folders and their room (check_folders), the store's settings and its
// fallbacks (check_store; the database itself is tried by the store's own
// probe). Each part adds its findings to a Report and prints nothing.
#pragma once

#include <string>
#include <vector>

#include "core/ini.h"
#include "core/ini_file.h"
#include "core/limits.h"
#include "core/settings.h"
#include "stat/document.h"
#include "stat/output.h"
#include "stat/store.h"

// The findings so far, one line each: "error:", "warning:" or "ok:".
struct Report {
    std::string text;
    int errors = 0;
    // Every finding goes out with the values of password keys hidden,
    // whatever line of the settings or message of a driver it quotes.
    void error(const std::string& line) {
        text += "error: " + without_passwords(line) + "\n";
        ++errors;
    }
    void warning(const std::string& line) { text += "warning: " + without_passwords(line) + "\n"; }
    void ok(const std::string& line) { text += "ok: " + without_passwords(line) + "\n"; }
    // A store's findings, each as its kind.
    void take(const std::vector<StoreFinding>& findings) {
        for (const StoreFinding& f : findings) {
            if (f.kind == StoreFinding::error) error(f.text);
            else if (f.kind == StoreFinding::warning) warning(f.text);
            else ok(f.text);
        }
    }
};


// The settings file as --check sees it: its sections and key lines, the
// line of each value the gate reads, and the entries of the first section
// of each kind of limits (the document's).
struct SettingsLines {
    struct Key {
        std::string section;
        std::string name;
        std::string value;
        bool has_value;
        int line;
        bool in_first_setup;   // the only [SETUP] the gate reads
    };
    bool setup_seen = false;
    bool in_first_setup = false;   // the lines walked are in the first [SETUP]
    std::vector<LimitEntry> window_entries[kWindowCount];   // of the first [WEEKLY] and [MONTHLY]
    std::vector<Key> keys;
    std::vector<std::pair<std::string, int>> sections;
    const SettingsLines::Key* setup[kSetupKeyCount] = {};   // the line each value of the gate's came from
    std::vector<LimitEntry> limits;
};

// The settings file's lines, walked for what the gate passes over (other
// sections, unknown keys, keys of a second [SETUP]); and from the document
// the line of each value the gate takes and the limits' entries.
bool collect_line(const IniLine& line, void* context);
void take_document(const SettingsDocument& doc, SettingsLines* lines);

// The settings.
bool starts_with_number(const std::string& text);
// The line of a [SETUP] key the gate reads, when it has a value; else null.
const SettingsLines::Key* setup_key(const SettingsLines& lines, int key);
void check_encoding(const IniFile& file, Report* r);
void check_sections(const SettingsLines& lines, Report* r);
void check_setup_keys(const SettingsLines& lines, Report* r);
void check_limit(const SettingsLines& lines, const GateSettings& settings, Report* r);
void check_server_folder(const SettingsLines& lines, const GateSettings& settings, Report* r);
void check_switches(const std::string& stats_dir, const GateSettings& settings, const Stores& stores, Report* r);

// The entries of a section of limits ("[LIMITS]", "[WEEKLY]", "[MONTHLY]"),
// and which one of [LIMITS] applies to a key.
void check_limits(const std::vector<LimitEntry>& entries, const char* section, Report* r);
// WEEKLY_KB and MONTHLY_KB, as the gate reads them, and their sections.
void check_windows(const SettingsLines& lines, const GateSettings& settings, Report* r);
// What a window's limit whose digits pass INT64_MAX reads as, after "VALUE".
std::string past_window_range(const std::string& value, int64_t limit);
// The limits that apply to `key`, by the gate's own rule: the day's, and each configured window's.
std::string key_limit_line(const SettingsLines& lines, const GateSettings& settings, const std::string& key);

// The folders: the statistics folder and the room of the paths (with the
// store's findings of its files there).
bool can_create_in(const char* dir);
void check_stats_folder(const std::string& cwd, const std::string& stats, const Stores& stores, Report* r);
void check_path_room(const std::string& cwd, const std::string& stats, const Stores& stores, const GateSettings& settings,
                     Report* r);

// A password in the settings' connection string that every account may read.
void check_password_exposure(const std::string& settings_path, const GateSettings& settings, Report* r);

// A password in the data source that the connection names (DSN=), where
// every account may read it: unixODBC's system file, or the registry.
void check_data_source_password(const GateSettings& settings, Report* r);


// The store: the settings that name it, the database itself, and what the
// fallbacks left.
void check_store(const SettingsLines& lines, const Stores& stores, Report* r);
void check_database(const Stores& stores, Report* r);
void check_fallbacks(const Stores& stores, Report* r);
