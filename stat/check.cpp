#include "stat/check.h"

#include <cstring>
#include <vector>

#include "gate/accounting.h"
#include "gate/limits.h"
#include "gate/settings.h"
#include "gate/text.h"
#include "platform/ini.h"
#include "platform/probes.h"
#include "platform/winops.h"
#include "stat/report.h"
#include "stat/scan.h"

namespace {

// Free space under which a stored total may not fit: such a download goes
// through uncounted.
constexpr uint64_t kLowFreeBytes = 4u << 20;

struct Report {
    std::string text;
    int errors = 0;
    void error(const std::string& line) {
        text += "error: " + line + "\n";
        ++errors;
    }
    void warning(const std::string& line) { text += "warning: " + line + "\n"; }
    void ok(const std::string& line) { text += "ok: " + line + "\n"; }
};

const char* const kSetupKeys[] = {"DAILY_KB", "TOVRIKPATH", "FLUSH", "LOG_REFUSALS"};

bool same_name(const std::string& a, const char* b) { return equals_nocase(a.c_str(), b); }

// The lines of the settings file, as the reader sees them.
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
    bool in_first_setup = false;
    std::vector<Key> keys;
    std::vector<std::pair<std::string, int>> sections;
};

bool collect_line(const IniLine& line, void* context) {
    auto* lines = static_cast<SettingsLines*>(context);
    if (line.kind == IniLineKind::section) {
        std::string name(line.name, line.name_len);
        bool setup = equals_nocase(name.c_str(), "SETUP");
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

bool starts_with_number(const std::string& text) {
    size_t i = text.find_first_not_of("\t\n\v\f\r ");
    if (i == std::string::npos) return false;
    if (text[i] == '+' || text[i] == '-') ++i;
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
    if (memchr(file.text, '\0', file.len))
        r->warning("the settings file holds NUL bytes (cut short by a power loss?): lines past them may not read as meant");
}

void check_sections(const SettingsLines& lines, Report* r) {
    bool setup = false;
    for (const auto& [name, line] : lines.sections) {
        if (same_name(name, "SETUP")) {
            if (setup) r->warning("line " + std::to_string(line) + ": a second [SETUP]; only the first is read");
            setup = true;
        } else if (same_name(name, "LIMITS")) {
            // checked entry by entry below
        } else {
            r->warning("line " + std::to_string(line) + ": unknown section [" + name + "]; the gate ignores it");
        }
    }
    if (!setup) r->warning("no [SETUP] section: every setting has its default");
    for (const auto& k : lines.keys) {
        if (k.section.empty())
            r->warning("line " + std::to_string(k.line) + ": " + k.name + " stands before any section; the gate ignores it");
    }
}

void check_setup_keys(const SettingsLines& lines, Report* r) {
    std::vector<std::string> seen;
    for (const auto& k : lines.keys) {
        if (!k.in_first_setup) continue;
        bool known = false;
        for (const char* name : kSetupKeys) known |= same_name(k.name, name);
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

// The first value of `key` in the first [SETUP], as the gate reads it.
const SettingsLines::Key* setup_key(const SettingsLines& lines, const char* key) {
    for (const auto& k : lines.keys)
        if (k.in_first_setup && same_name(k.name, key) && k.has_value) return &k;
    return nullptr;
}

void check_limit(const SettingsLines& lines, const GateSettings& settings, Report* r) {
    const SettingsLines::Key* k = setup_key(lines, "DAILY_KB");
    std::string limit = std::to_string(settings.daily_limit_kb);
    if (!k) {
        r->warning("DAILY_KB is missing: the default limit of 128000 KiB applies");
    } else if (!starts_with_number(k->value)) {
        r->error("line " + std::to_string(k->line) + ": DAILY_KB '" + k->value +
                 "' is not a number; it reads as 0, so only downloads under 1 KiB pass");
    } else if (std::to_string(settings.daily_limit_kb) != k->value && "+" + limit != k->value) {
        r->warning("line " + std::to_string(k->line) + ": DAILY_KB '" + k->value + "' reads as " + limit);
    }
    if (settings.daily_limit_kb == 0 && k && starts_with_number(k->value))
        r->warning("DAILY_KB is 0: only downloads under 1 KiB pass");
    else if (settings.daily_limit_kb < 0)
        r->warning("DAILY_KB is negative: every limited download is refused");
}

void check_server_folder(const SettingsLines& lines, const GateSettings& settings, Report* r) {
    const SettingsLines::Key* k = setup_key(lines, "TOVRIKPATH");
    std::string dir = settings.server_dir;
    if (!k) r->warning("TOVRIKPATH is missing: the default " + dir + " applies");
    if (dir.empty()) {
        r->error("TOVRIKPATH is empty: replies would go to \\output of the current drive, and the server "
                 "reads none there");
        return;
    }
    char probe[kPathRoom];
    if (!join_path(probe, {settings.server_dir, "\\output\\ask-onFilePreDownload.", "1234567890"})) {
        r->error("TOVRIKPATH is too long: no reply path fits in 255 characters, so no download is refused");
        return;
    }
    std::string output = dir + "\\output";
    if (!path_is_dir(true, output.c_str())) {
        bool absent = os_entry_kind(output.c_str(), nullptr) == EntryKind::absent;
        r->error(output + (absent ? " is missing" : " is not a folder") +
                 ": refusals can't be delivered, and downloads over the limit go ahead");
    } else if (!os_can_create_in(output.c_str())) {
        r->error(output + " can't be written by this account, so refusals can't be delivered by it "
                 "(the FTP server's account may differ)");
    } else {
        r->ok("replies go to " + output + " (writable by this account; the FTP server's account may differ)");
    }
}

void check_switches(const GateSettings& settings, Report* r) {
    if (settings.log_refusals)
        r->ok("refusals are recorded in Daily_IP_Stat\\refused-YYYY-MM-DD.log");
    else
        r->warning("refusals are not recorded: set LOG_REFUSALS=1 in [SETUP] to see who was refused");
    r->ok(settings.flush ? "FLUSH=1: every stored total is on disk before the run ends"
                         : "FLUSH is off: a power cut may lose the last seconds of counting");
}

void check_stats_folder(const std::string& cwd, Report* r) {
    std::string stats = cwd + "\\Daily_IP_Stat";
    EntryKind kind = os_entry_kind(stats.c_str(), nullptr);
    uint64_t free_bytes = 0;
    if (os_free_bytes(kind == EntryKind::directory ? stats.c_str() : cwd.c_str(), &free_bytes) &&
        free_bytes < kLowFreeBytes)
        r->error("only " + std::to_string(free_bytes / 1024) + " KiB free for the statistics: a total that "
                 "can't be stored lets its download through uncounted");
    if (kind == EntryKind::absent) {
        r->ok("no statistics folder yet: the first limited request makes " + stats);
        if (!os_can_create_in(cwd.c_str()))
            r->error(cwd + " can't be written by this account: the statistics folder can't be made "
                     "(the FTP server's account may differ)");
        return;
    }
    // A link to a folder is used as the folder by the gate, which follows it.
    if (kind == EntryKind::link && path_is_dir(true, stats.c_str())) {
        r->warning(stats + " is a link to a folder: the gate keeps its totals there");
        kind = EntryKind::directory;
    }
    if (kind != EntryKind::directory) {
        r->error(stats + " is not a folder: no total can be stored, and every request is judged as the day's first");
        return;
    }
    if (!os_can_create_in(stats.c_str()))
        r->error(stats + " can't be written by this account: totals can't be stored by it "
                 "(the FTP server's account may differ)");
    else
        r->ok("statistics in " + stats);

    std::string lock = stats + "\\" + kLockFileName;
    EntryKind lock_kind = os_entry_kind(lock.c_str(), nullptr);
    if (lock_kind == EntryKind::file) {
        OsFile held = os_lock_slot(lock.c_str(), 0, 0, false);
        if (held != kNoFile) {
            os_unlock_slot(held, 0);
            r->ok("the lock file can be locked");
        } else {
            r->warning("this account can't lock " + lock + "; the gate replaces a lock file it can't lock");
        }
    } else if (lock_kind != EntryKind::absent) {
        r->warning(lock + " is not a plain file; the gate replaces it when it can");
    }

    size_t temporaries = 0, old_temporaries = 0;
    (void)list_names(stats, [&](const char* name, bool is_dir) {
        if (is_dir || !is_temporary_name(name)) return;
        ++temporaries;
        int64_t age = 0;
        if (os_seconds_since_write((stats + "\\" + name).c_str(), &age) && age > 3600) ++old_temporaries;
    });
    if (temporaries)
        r->warning(std::to_string(temporaries) + " temporaries of killed runs in the statistics folder (" +
                   std::to_string(old_temporaries) + " older than an hour; each goes with its key's next run, "
                   "or with --prune)");
}

// Keys that must fit in a statistics file's name: the longest IPv4 address,
// and the longest IPv6 one (eight groups of four digits, the seven colons
// escaped as %3A).
constexpr size_t kIpv4KeyChars = sizeof "255.255.255.255" - 1;
constexpr size_t kIpv6KeyChars = 8 * 4 + 7 * 3;
// Below this, group names of ordinary length get no file either.
constexpr size_t kGroupKeyChars = 64;

// Characters left in `path` (once `fixed` is joined to it) before 255.
long room_after(const std::string& path) { return static_cast<long>(kPathChars) - static_cast<long>(path_chars(path.c_str())); }

// A folder so deep that the gate's paths don't fit turns counting off without
// a word from the gate: said here, with the longest key that still fits.
void check_path_room(const std::string& cwd, const GateSettings& settings, Report* r) {
    if (room_after(cwd + "\\IpDailyLim.ini") < 0 || room_after(cwd + "\\Daily_IP_Stat") < 0) {
        r->error("the gate's folder is " + std::to_string(path_chars(cwd.c_str())) + " characters long: its "
                 "settings and statistics paths pass 255 characters, so it counts nothing and refuses nothing; "
                 "move it to a shorter folder");
        return;
    }
    long path_room = room_after(cwd + "\\Daily_IP_Stat\\IPS--0000-00-00.ini");
    long name_room = static_cast<long>(kNameUnits) - static_cast<long>(os_name_units("IPS--0000-00-00.ini"));
    long key_room = path_room < name_room ? path_room : name_room;
    std::string fits = key_room > 0 ? "keys of at most " + std::to_string(key_room) + " characters"
                                    : "no key at all";
    if (key_room < static_cast<long>(kIpv4KeyChars)) {
        std::string lock = room_after(cwd + "\\Daily_IP_Stat\\" + kLockFileName) < 0
                               ? " (nor does the lock file, so runs are not serialised)" : "";
        r->error("the gate's folder is too deep: a statistics file's path has room for " + fits +
                 ", and an IPv4 address needs " + std::to_string(kIpv4KeyChars) + lock + "; no total is stored and "
                 "every request is judged as the day's first: move the gate to a shorter folder");
    } else if (key_room < static_cast<long>(kIpv6KeyChars)) {
        r->warning("a statistics file's path has room for " + fits + ": IPv6 addresses (up to " +
                   std::to_string(kIpv6KeyChars) + " with their colons escaped) and longer group names get no "
                   "file, and each of their requests is judged as the day's first; keep the gate's folder short");
    } else if (key_room < static_cast<long>(kGroupKeyChars)) {
        r->warning("a statistics file's path has room for " + fits + ": longer group names get no file, and each "
                   "of their requests is judged as the day's first; keep the gate's folder short");
    } else {
        r->ok("statistics files have room for " + fits);
    }
    if (settings.log_refusals && room_after(cwd + "\\Daily_IP_Stat\\" + kRefusalLogPrefix + "0000-00-00" +
                                            kRefusalLogSuffix) < 0)
        r->warning("the refusal log's path passes 255 characters: refusals are not recorded");
}

// Whether `key` gets a statistics file of its own.
void check_key_file(const std::string& cwd, const std::string& key, Report* r) {
    LocalDate today;
    os_local_date(&today);
    char path[kPathRoom];
    if (!make_stats_path(cwd.c_str(), key.c_str(), today, path))
        r->error(key + " gets no statistics file (its name passes " + std::to_string(kNameUnits) + " " +
                 (os_name_units("\xc3\xa9") == 1 ? "characters" : "bytes") +
                 ", or its path 255 characters): each of its requests is judged as the day's first and never recorded");
}

std::string entry_text(const LimitEntry& e) {
    return "line " + std::to_string(e.line) + ": " + std::string(e.name, e.name_len);
}

std::string value_text(const LimitEntry& e) {
    return e.unlimited ? "unlimited" : std::to_string(e.limit_kb) + " KiB";
}

bool same_value(const LimitEntry& a, const LimitEntry& b) {
    return a.unlimited == b.unlimited && (a.unlimited || a.limit_kb == b.limit_kb);
}

// An earlier entry `f` that makes `e` change nothing: the same name (the
// first exact name applies), or the same range while `e` has no name of its
// own to match (written with '/') and `f` holds every key `e` holds.
bool shadows(const LimitEntry& f, const LimitEntry& e) {
    if (!f.has_value) return false;
    bool same_name = f.name_len == e.name_len &&
                     equals_nocase(std::string(f.name, f.name_len).c_str(), std::string(e.name, e.name_len).c_str());
    if (same_name) return true;
    return e.is_range && f.is_range && e.looks_like_range && f.range.bits == e.range.bits &&
           range_contains(f.range, e.range.base) && (f.range.holds_ipv4_keys || !e.range.holds_ipv4_keys);
}

// The value as the gate reads it, when that is not what it says.
void check_value(const LimitEntry& e, Report* r) {
    std::string value(e.value, e.value_len);
    if (e.unlimited) return;
    std::string limit = std::to_string(e.limit_kb);
    if (value == limit || value == "+" + limit) return;
    std::string reads = "the gate reads '" + value + "' as " + limit + " KiB";
    std::string head = value.substr(0, 9);
    if (equals_nocase(head.c_str(), "unlimited"))
        r->warning(entry_text(e) + ": " + reads + ", not as unlimited (only the word itself, with nothing after it, "
                   "is unlimited)");
    else if (!starts_with_number(value))
        r->warning(entry_text(e) + ": " + reads + ": only downloads under 1 KiB pass for it");
    else
        r->warning(entry_text(e) + ": " + reads);
}

void check_limits(const std::vector<LimitEntry>& entries, Report* r) {
    if (entries.empty()) return;
    size_t usable = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const LimitEntry& e = entries[i];
        if (!e.has_value) {
            r->warning(entry_text(e) + " has no '=': the gate ignores it");
            continue;
        }
        if (e.name_len == 0) {
            r->warning("line " + std::to_string(e.line) + ": an entry without a name; the gate ignores it");
            continue;
        }
        if (e.looks_like_range && !e.is_range) {
            r->warning(entry_text(e) + " is not an address range; the gate ignores it");
            continue;
        }
        ++usable;
        check_value(e, r);
        if (e.is_range && e.range.host_bits_set)
            r->warning(entry_text(e) + " has host bits set past its prefix; they are ignored");
        if (e.is_range && e.range.overlaps_mapped)
            r->warning(entry_text(e) + " holds IPv4-mapped IPv6 keys (::ffff:a.b.c.d) but no IPv4 key: an IPv4 "
                       "address is held by IPv4 ranges and by ranges written as ::ffff:a.b.c.d/N only");
        for (size_t j = 0; j < i; ++j) {
            if (shadows(entries[j], e)) {
                r->warning(entry_text(e) + " again; line " + std::to_string(entries[j].line) + " applies");
                break;
            }
        }
        // A range inside a wider one of the same value changes nothing: the
        // nearest wider range that holds every key it holds.
        if (e.is_range) {
            const LimitEntry* parent = nullptr;
            for (const LimitEntry& f : entries)
                if (&f != &e && f.is_range && f.has_value && f.range.bits < e.range.bits &&
                    range_contains(f.range, e.range.base) && (f.range.holds_ipv4_keys || !e.range.holds_ipv4_keys) &&
                    (!parent || f.range.bits > parent->range.bits))
                    parent = &f;
            if (parent && same_value(*parent, e))
                r->warning(entry_text(e) + " changes nothing: the wider " + entry_text(*parent) + " gives " +
                           value_text(e) + " too");
        }
    }
    r->ok(std::to_string(usable) + (usable == 1 ? " entry" : " entries") + " in [LIMITS]");
}

void collect_limit(const LimitEntry& e, void* context) { static_cast<std::vector<LimitEntry>*>(context)->push_back(e); }

}  // namespace

std::string check_folder(const std::string& cwd, const std::string& key, int* errors) {
    Report r;
    std::string key_line;
    if (!key.empty()) key_line = "limit for " + key + ": DAILY_KB\n";
    std::string settings_path = cwd + "\\IpDailyLim.ini";
    r.text = "Checking the gate's folder " + cwd + "\n";
    EntryKind kind = os_entry_kind(settings_path.c_str(), nullptr);
    IniFile file;   // read once: the settings as the gate reads them, then their lines
    GateSettings settings = read_settings_text(settings_path.c_str(), nullptr, &file);
    r.text += "limit: " + std::to_string(settings.daily_limit_kb) + " KiB per key and day\n";
    r.text += "server folder: " + std::string(settings.settings_found ? settings.server_dir : "(none)") + "\n";
    if (!settings.settings_found) {
        if (kind == EntryKind::absent)
            r.error("no settings file " + settings_path + ": the first run writes the defaults, and until the "
                    "file exists no download can be refused");
        else
            r.error(settings_path + " is not a file: the gate takes it as missing, and no download can be refused");
    } else {
        if (file.read != ReadResult::ok) {
            r.error("the settings file can't be read: the gate runs on the defaults and refuses nothing");
        } else {
            SettingsLines lines;
            ini_each_line(file.text, file.len, collect_line, &lines);
            check_encoding(file, &r);
            check_sections(lines, &r);
            check_setup_keys(lines, &r);
            check_limit(lines, settings, &r);
            std::vector<LimitEntry> entries;
            each_limit_entry(file.text, file.len, collect_limit, &entries);
            check_limits(entries, &r);
            if (!key.empty()) {
                KeyLimit applies = find_key_limit(file.text, file.len, key.c_str(), settings.daily_limit_kb);
                std::string what = applies.unlimited ? "unlimited (not counted)"
                                                     : std::to_string(applies.limit_kb) + " KiB a day";
                std::string from = "DAILY_KB";
                for (const LimitEntry& e : entries)
                    if (e.line == applies.line) from = "[LIMITS] " + entry_text(e);
                key_line = "limit for " + key + ": " + what + ", from " + (applies.line ? from : "DAILY_KB") + "\n";
            }
            check_server_folder(lines, settings, &r);
            check_switches(settings, &r);
        }
    }
    check_path_room(cwd, settings, &r);
    if (!key.empty()) check_key_file(cwd, key, &r);
    check_stats_folder(cwd, &r);
    *errors = r.errors;
    return r.text + key_line;
}
