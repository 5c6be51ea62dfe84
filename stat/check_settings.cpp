/*
 * Compares the settings as written with the values the gate took from them, and reports where the
 * two differ or where a value stops refusals from working. check_encoding looks at the file's
 * bytes, and check_sections and check_setup_keys at the lines as walked. check_limit,
 * check_windows and check_server_folder fetch a key's line through setup_key and set it beside the
 * parsed GateSettings, so take_document must have filled the lines first. Every check adds to the
 * Report it is given and returns nothing.
 */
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

namespace {

bool same_name(const std::string& a, const char* b) { return equals_nocase(a.c_str(), b); }


}  // namespace

// Skips white space, takes at most one sign and then wants a digit: ' -5x' passes, while '', 'abc'
// and '+ 5' do not. What follows the first digit is not looked at, so callers compare the whole
// text separately.
bool starts_with_number(const std::string& text) {
    size_t i = text.find_first_not_of("\t\n\v\f\r ");
    if (i == std::string::npos) return false;
    if (text[i] == '+' || text[i] == '-') ++i;
    // The size test comes first because a lone '+' leaves i at the end of the text.
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

void check_encoding(const IniFile& file, Report* r) {
    switch (file.encoding) {
        case TextEncoding::utf8_bom: r->ok("settings saved as UTF-8 with a byte-order mark, read as such"); break;
        case TextEncoding::utf16le: r->ok("settings saved as UTF-16 (little-endian), read as such"); break;
        case TextEncoding::utf16be: r->ok("settings saved as UTF-16 (big-endian), read as such"); break;
        case TextEncoding::ansi: r->ok("settings saved in the ANSI code page, read as such"); break;
        case TextEncoding::bytes: break;
    }
    // Searches by length, since a string search would stop at the very byte it looks for.
    if (memchr(file.text, '\0', file.len))
        r->warning("the settings file holds NUL bytes (cut short by a power loss?): lines past them may not read as meant");
}

void check_sections(const SettingsLines& lines, Report* r) {
    bool setup = false;
    // Only receives the kind of section; what counts below is whether the name is one of the
    // limits' sections at all.
    LimitSection limits;
    for (const auto& [name, line] : lines.sections) {
        if (same_name(name, kSetupSection)) {
            if (setup) r->warning("line " + std::to_string(line) + ": a second [SETUP]; only the first is read");
            setup = true;
        } else if (limit_section_of(name.data(), name.size(), &limits)) {
            // checked entry by entry below
        } else {
            r->warning("line " + std::to_string(line) + ": unknown section [" + name + "]; the gate ignores it");
        }
    }
    if (!setup) r->warning("no [SETUP] section: every setting has its default");
    // An empty section name is how collect_line marks a key that came before the first section.
    for (const auto& k : lines.keys) {
        if (k.section.empty())
            r->warning("line " + std::to_string(k.line) + ": " + k.name + " stands before any section; the gate ignores it");
    }
}

void check_setup_keys(const SettingsLines& lines, Report* r) {
    // Holds the known names met so far, as written. An unknown key never gets in, so its repeats
    // are each told as unknown; a known key without '=' does, so a later line of that name counts
    // as a repeat.
    std::vector<std::string> seen;
    for (const auto& k : lines.keys) {
        // Keys of a second [SETUP] are passed over here, as check_sections already warns of that
        // section as a whole.
        if (!k.in_first_setup) continue;
        bool known = false;
        for (const SetupKeyInfo& info : kSetupKeys) known |= same_name(k.name, info.name);
        std::string where = "line " + std::to_string(k.line) + ": ";
        if (!known) {
            r->warning(where + "unknown key " + k.name + " in [SETUP]; the gate ignores it");
            continue;
        }
        if (!k.has_value) r->warning(where + k.name + " has no '=': it counts as missing");
        for (const std::string& s : seen)
            if (same_name(k.name, s.c_str())) r->warning(where + k.name + " again; the first one applies");
        seen.push_back(k.name);
    }
}

// The line of `key` that the gate reads, when it has a value.
const SettingsLines::Key* setup_key(const SettingsLines& lines, int key) {
    // The index is not checked: key must be one of the setup key constants below kSetupKeyCount.
    const SettingsLines::Key* k = lines.setup[key];
    return k && k->has_value ? k : nullptr;
}

void check_limit(const SettingsLines& lines, const GateSettings& settings, Report* r) {
    const SettingsLines::Key* k = setup_key(lines, kSetupDailyKb);
    // The held value as text, to set beside what was written. '500' and '+500' both match a held
    // 500 and bring no warning, while '0500' held as 500 is told as reading differently.
    std::string limit = std::to_string(settings.daily_limit_kb);
    if (!k) {
        r->warning(std::string("DAILY_KB is missing: the default limit of ") + kDefaultDailyKbText + " KiB applies");
    } else if (!starts_with_number(k->value)) {
        r->error("line " + std::to_string(k->line) + ": DAILY_KB '" + k->value +
                 "' is not a number; it reads as 0, so only downloads under 1 KiB pass");
    } else if (std::to_string(settings.daily_limit_kb) != k->value && "+" + limit != k->value) {
        r->warning("line " + std::to_string(k->line) + ": DAILY_KB '" + k->value + "' reads as " + limit);
    }
    // Asks for a written number, because text such as 'abc' has already been reported above as
    // reading as 0. The test for a negative limit has no such condition and can follow a warning
    // about how the value reads.
    if (settings.daily_limit_kb == 0 && k && starts_with_number(k->value))
        r->warning("DAILY_KB is 0: only downloads under 1 KiB pass");
    else if (settings.daily_limit_kb < 0)
        r->warning("DAILY_KB is negative: every limited download is refused");
}

void check_windows(const SettingsLines& lines, const GateSettings& settings, Report* r) {
    struct WindowCheck { int key; const char* name; std::string section; const char* span; };
    // The loop uses one index for this table, window_entries and window_kb, so the rows must stand
    // in the order of the Window values, the week before the month.
    const WindowCheck windows[kWindowCount] = {
        {kSetupWeeklyKb, window_names(kWeek).setup_key, std::string("[") + window_names(kWeek).section + "]",
         "the ISO week (Monday to Sunday)"},
        {kSetupMonthlyKb, window_names(kMonth).setup_key, std::string("[") + window_names(kMonth).section + "]",
         "the calendar month"},
    };
    for (int w = 0; w < kWindowCount; ++w) {
        const WindowCheck& window = windows[w];
        // Comes before the look at the key, since a window's section can limit its own keys even
        // when the setting for everyone is not set.
        check_limits(lines.window_entries[w], window.section.c_str(), r);
        const SettingsLines::Key* k = setup_key(lines, window.key);
        // Unlike the daily limit, a window that is not set brings no warning about a default; it
        // is mentioned only when its section has entries.
        if (!k) {
            if (!lines.window_entries[w].empty())
                r->ok(std::string(window.name) + " is not set: only the keys of " + window.section + " have a limit over " +
                      window.span);
            continue;
        }
        std::string where = "line " + std::to_string(k->line) + ": ", limit = std::to_string(settings.window_kb[w]);
        if (!starts_with_number(k->value)) {
            r->error(where + window.name + " '" + k->value + "' is not a number; it reads as 0, so only downloads "
                     "under 1 KiB pass");
        } else if (bool past = false; (void)read_decimal64(k->value.c_str(), &past), past) {
            // Tested before the plain comparison, because digits such as 9223372036854775808, one
            // past INT64_MAX, also differ from the value held and would get the less telling
            // message below. The number parsed in the condition is dropped; only the past flag
            // matters there.
            r->warning(where + window.name + " " + past_window_range(k->value, settings.window_kb[w]));
        } else if (limit != k->value && "+" + limit != k->value) {
            r->warning(where + window.name + " '" + k->value + "' reads as " + limit);
        } else if (settings.window_kb[w] < 0) {
            // Reached only by a value whose text matches what is held, such as '-5', because each
            // window gets one finding from this chain.
            r->warning(std::string(window.name) + " is negative: every limited download is refused");
        } else {
            r->ok(std::string(window.name) + "=" + limit + ": each key's KiB over " + window.span + " are limited too");
        }
    }
}

void check_server_folder(const SettingsLines& lines, const GateSettings& settings, Report* r) {
    const SettingsLines::Key* k = setup_key(lines, kSetupServerDir);
    std::string dir = settings.server_dir;
    // A missing key does not end the check: the default folder is tested below like a configured
    // one.
    if (!k) r->warning("TOVRIKPATH is missing: the default " + dir + " applies");
    if (dir.empty()) {
        r->error("TOVRIKPATH is empty: replies would go to \\output of the current drive, and the server "
                 "reads none there");
        return;
    }
    char probe[kPathRoom], folder[kPathRoom];
    // Only whether the reply path fits matters, so probe is not read again, while folder is the
    // one examined below.
    if (!make_reply_path(settings.server_dir, "1234567890", probe) || !make_reply_folder(settings.server_dir, folder)) {
        r->error("TOVRIKPATH is too long: no reply path fits in 255 characters, so no download is refused");
        return;
    }
    std::string output = folder;
    // Looks at the target, so a link to a folder passes as a folder.
    EntryKind kind = os_target_kind(folder);
    // The kind is settled first, since the write test below makes a file in the folder and removes
    // it again, which needs a folder to be there.
    if (kind != EntryKind::directory) {
        r->error(shown(output) + (kind == EntryKind::absent ? " is missing" : " is not a folder") +
                 ": refusals can't be delivered, and downloads over the limit go ahead");
    } else if (!can_create_in(folder)) {
        r->error(shown(output) + " can't be written by this account, so refusals can't be delivered by it "
                 "(the FTP server's account may differ)");
    } else {
        r->ok("replies go to " + shown(output) + " (writable by this account; the FTP server's account may differ)");
    }
}

// Works from the parsed settings alone, without the written lines, and neither switch can raise
// the error count.
void check_switches(const std::string& stats_dir, const GateSettings& settings, const Stores& stores, Report* r) {
    if (settings.log_refusals)
        r->ok("refusals are recorded in " + shown(refusal_log_path_of(stats_dir, today())) + ", one log a day");
    else
        r->warning("refusals are not recorded: set LOG_REFUSALS=1 in [SETUP] to see who was refused");
    // The database keeps its own totals: FLUSH is the local files' alone.
    const char* whose = stores.can.farm_counts ? " (of the local fallback only: the database keeps its own)" : "";
    // The note in `whose` goes after either text, as FLUSH concerns the local files whether it is
    // on or off.
    r->ok(std::string(settings.flush ? "FLUSH=1: every stored total is on disk before the run ends"
                                     : "FLUSH is off: a power cut may lose the last seconds of counting") + whose);
}
