/*
 * Builds the folder report as one string in a fixed order: read the settings document, walk the
 * same text line by line, open the stores, then let each check add to one Report. The walk records
 * sections and keys as written, and take_document then ties the document's values back to those
 * keys by line number, so it must run after the walk. A missing or unreadable settings file skips
 * the checks of the settings and the store, while those of the paths, the key and the statistics
 * folder still run.
 */
#include "stat/check.h"
#include "stat/document.h"

#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/day_log.h"
#include "core/ini_file.h"
#include "core/layout.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/vocabulary.h"
#include "platform/winops.h"
#include "stat/check_parts.h"
#include "stat/dates.h"
#include "stat/gather.h"
#include "stat/names.h"
#include "stat/output.h"
#include "stat/store.h"
#include "store/check.h"

bool collect_line(const IniLine& line, void* context) {
    auto* lines = static_cast<SettingsLines*>(context);
    if (line.kind == IniLineKind::section) {
        std::string name(line.name, line.name_len);
        bool setup = equals_nocase(name.c_str(), kSetupSection);
        // Has to be worked out before setup_seen is updated. For [SETUP], [LIMITS], [SETUP] it
        // gives true, false, false, so keys of the second [SETUP] are not marked.
        lines->in_first_setup = setup && !lines->setup_seen;
        lines->setup_seen |= setup;
        lines->sections.push_back({name, line.number});
    } else if (line.kind == IniLineKind::key) {
        std::string section = lines->sections.empty() ? "" : lines->sections.back().first;
        lines->keys.push_back({section, std::string(line.name, line.name_len),
                               line.has_value ? std::string(line.value, line.value_len) : "", line.has_value,
                               line.number, lines->in_first_setup});
    }
    return true;
}

// The pointers stored in lines->setup point into lines->keys, so no key may be added to that
// vector afterwards.
void take_document(const SettingsDocument& doc, SettingsLines* lines) {
    // A value without a line of its own leaves its pointer null, which setup_key hands on as
    // missing.
    for (int k = 0; k < kSetupKeyCount; ++k)
        for (const SettingsLines::Key& key : lines->keys)
            if (doc.setup[k].line > 0 && key.line == doc.setup[k].line) lines->setup[k] = &key;
    lines->limits = doc.limits[kDayLimits];
    for (Window w : {kWeek, kMonth}) lines->window_entries[w] = doc.limits[limit_section_of(w)];
}

std::string check_folder(const std::string& cwd, const std::string& key, StoreLink* link, int* errors) {
    Report r;
    std::string key_line;
    if (!key.empty()) key_line = "limit for " + key + ": DAILY_KB\n";
    std::string settings_path = settings_path_of(cwd), stats = stats_dir_of(cwd);
    r.text = "Checking the gate's folder " + shown(cwd) + "\n";
    // Read once: the settings as the gate reads them and the limits'
    // entries; then its lines, for what the gate passes over.
    SettingsDocument doc;
    read_settings_document(settings_path.c_str(), &doc);
    const IniFile& file = doc.file;
    SettingsLines lines;
    ini_each_line(file.text, file.len, collect_line, &lines);
    bool found = doc.found();
    const GateSettings& settings = doc.settings;
    if (found) take_document(doc, &lines);
    Stores stores;
    stat_store_for_check(settings, stats, link, &stores);
    r.text += "limit: " + std::to_string(settings.daily_limit_kb) + " KiB per key and day\n";
    r.text += "server folder: " + std::string(settings.settings_found ? settings.server_dir : "(none)") + "\n";
    if (!found) {
        if (file.read == ReadResult::absent)
            r.error("no settings file " + shown(settings_path) + ": the first run writes the defaults, and until the "
                    "file exists no download can be refused");
        else if (!settings_path.empty())
            r.error(shown(settings_path) + " is not a file: the gate takes it as missing, and no download can be refused");
    } else if (file.read != ReadResult::ok) {
        r.error("the settings file can't be read: the gate runs on the defaults and refuses nothing");
    } else {
        check_encoding(file, &r);
        check_sections(lines, &r);
        check_setup_keys(lines, &r);
        check_limit(lines, settings, &r);
        check_limits(lines.limits, "[LIMITS]", &r);
        check_windows(lines, settings, &r);
        if (!key.empty()) key_line = key_limit_line(lines, settings, key);
        check_server_folder(lines, settings, &r);
        check_switches(stats, settings, stores, &r);
        check_store(lines, stores, &r);
        check_password_exposure(settings_path, settings, &r);
        check_data_source_password(settings, &r);
        check_database(stores, &r);
        // Only a store that keeps its totals in a database has fallbacks to look at.
        if (stores.can.farm_counts) check_fallbacks(stores, &r);
    }
    // Runs before check_stats_folder, which returns without a word on an empty statistics path
    // because the error for it is given here.
    check_path_room(cwd, stats, stores, settings, &r);
    if (!key.empty()) r.take(check_local_key(stores, key));
    check_stats_folder(cwd, stats, stores, &r);
    *errors = r.errors;
    // The key's line is an answer and no finding, so it follows the findings and adds nothing to
    // the error count.
    return r.text + key_line;
}
