#include "stat/check.h"

#include <cstring>
#include <functional>
#include <vector>
#include <unordered_map>

#include "gate/accounting.h"
#include "gate/day_log.h"
#include "gate/ini_file.h"
#include "gate/layout.h"
#include "gate/limits.h"
#include "gate/reply.h"
#include "gate/settings.h"
#include "gate/text.h"
#include "platform/winops.h"
#include "stat/dates.h"
#include "stat/names.h"
#include "stat/output.h"
#include "stat/scan.h"

namespace {

// Free space under which a stored total may not fit: such a download goes
// through uncounted.
constexpr uint64_t kLowFreeBytes = 4u << 20;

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
};

// Whether this account may create files in `dir`: a probe is made there and
// removed again.
bool can_create_in(const char* dir) {
    char probe[4096];
    return make_write_probe_path(dir, probe, sizeof probe) && os_can_create(probe);
}

bool same_name(const std::string& a, const char* b) { return equals_nocase(a.c_str(), b); }

// The settings file in one walk, as the reader sees it: its sections and
// key lines, the first [SETUP]'s first line of each key the gate reads (the
// one that applies), and the entries of the first [LIMITS].
struct SettingsLines {
    struct Key {
        std::string section;
        std::string name;
        std::string value;
        bool has_value;
        int line;
        bool in_first_setup;   // the only [SETUP] the gate reads
    };
    enum class In { none, first_setup, first_limits, other };
    In in = In::none;
    bool setup_seen = false;
    bool limits_seen = false;
    std::vector<Key> keys;
    std::vector<std::pair<std::string, int>> sections;
    const SettingsLines::Key* setup[kSetupKeyCount] = {};   // the line each value of the gate's came from
    std::vector<LimitEntry> limits;
};

bool collect_line(const IniLine& line, void* context) {
    auto* lines = static_cast<SettingsLines*>(context);
    using In = SettingsLines::In;
    if (line.kind == IniLineKind::section) {
        std::string name(line.name, line.name_len);
        bool setup = equals_nocase(name.c_str(), "SETUP"), limits = is_limits_section(line.name, line.name_len);
        lines->in = setup && !lines->setup_seen ? In::first_setup : limits && !lines->limits_seen ? In::first_limits : In::other;
        lines->setup_seen |= setup;
        lines->limits_seen |= limits;
        lines->sections.push_back({name, line.number});
    } else if (line.kind == IniLineKind::key) {
        std::string section = lines->sections.empty() ? "" : lines->sections.back().first;
        bool first_setup = lines->in == In::first_setup;
        lines->keys.push_back({section, std::string(line.name, line.name_len),
                               line.has_value ? std::string(line.value, line.value_len) : "", line.has_value,
                               line.number, first_setup});
        if (lines->in == In::first_limits) lines->limits.push_back(limit_entry_of(line));
    }
    return true;
}

// The settings as the gate reads them: the first line of each key in the
// first [SETUP], its value when it has one, else the default.
GateSettings settings_of(const IniFile& file, SettingsLines* lines) {
    IniValue values[kSetupKeyCount];
    GateSettings settings = read_setup(file, values);
    for (int k = 0; k < kSetupKeyCount; ++k)
        for (const SettingsLines::Key& key : lines->keys)
            if (values[k].line > 0 && key.line == values[k].line) lines->setup[k] = &key;
    return settings;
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
    const SettingsLines::Key* k = lines.setup[key];
    return k && k->has_value ? k : nullptr;
}

void check_limit(const SettingsLines& lines, const GateSettings& settings, Report* r) {
    const SettingsLines::Key* k = setup_key(lines, kSetupDailyKb);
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
    const SettingsLines::Key* k = setup_key(lines, kSetupServerDir);
    std::string dir = settings.server_dir;
    if (!k) r->warning("TOVRIKPATH is missing: the default " + dir + " applies");
    if (dir.empty()) {
        r->error("TOVRIKPATH is empty: replies would go to \\output of the current drive, and the server "
                 "reads none there");
        return;
    }
    char probe[kPathRoom], folder[kPathRoom];
    if (!make_reply_path(settings.server_dir, "1234567890", probe) || !make_reply_folder(settings.server_dir, folder)) {
        r->error("TOVRIKPATH is too long: no reply path fits in 255 characters, so no download is refused");
        return;
    }
    std::string output = folder;
    EntryKind kind = os_target_kind(folder);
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

const char* fallback_text(StoreFallback fallback) {
    switch (fallback) {
        case StoreFallback::refuse: return "refuse: limited downloads are refused while it can't be used";
        case StoreFallback::allow: return "allow: downloads go through uncounted while it can't be used";
        case StoreFallback::local: break;
    }
    return "local: each server counts in its own Daily_IP_Stat while it can't be used";
}

// The store settings as the gate will take them. The connection string is
// never shown: it may hold a password.
void check_store(const SettingsLines& lines, const GateSettings& settings, Report* r) {
    const SettingsLines::Key* store = setup_key(lines, kSetupStore);
    const SettingsLines::Key* fallback = setup_key(lines, kSetupStoreFallback);
    std::string where = store ? "line " + std::to_string(store->line) + ": " : "";
    if (store && settings.store == StoreKind::files && !store->value.empty() && !equals_nocase(store->value.c_str(), "files"))
        r->error(where + "STORE '" + store->value + "' is not a store the gate knows (odbc): it keeps the totals "
                 "in Daily_IP_Stat, one quota per server");
    if (fallback && !equals_nocase(fallback->value.c_str(), "local") && !equals_nocase(fallback->value.c_str(), "refuse") &&
        !equals_nocase(fallback->value.c_str(), "allow"))
        r->warning("line " + std::to_string(fallback->line) + ": STORE_FALLBACK '" + fallback->value +
                   "' is none of local, refuse, allow: the gate takes local");
    if (settings.store != StoreKind::odbc) return;
    if (settings.odbc[0] == '\0')
        r->error("STORE=odbc but ODBC names no connection: every run takes its fallback");
    if (settings.store_text_cut)
        r->error("ODBC (at most " + std::to_string(kOdbcRoom - 1) + " bytes) or ODBC_TABLE (at most " +
                 std::to_string(kTableRoom - 1) + ") is longer than the gate reads: the store is never used, and "
                 "every run takes its fallback");
    if (!is_table_name(settings.odbc_table))
        r->error("ODBC_TABLE '" + std::string(settings.odbc_table) + "' is not a plain table name (letters, digits, '_', "
                 "one optional 'schema.'): the store is never used, and every run takes its fallback");
    r->ok(std::string("the day's totals are kept in a database through ODBC, table ") + settings.odbc_table +
          "; fallback " + fallback_text(settings.fallback));
}

// What the servers' fallbacks left today: the store's log, and totals
// counted in the local files while the database could not be used.
void check_fallbacks(const std::string& stats_dir, Report* r) {
    if (stats_dir.empty()) return;
    char path[kPathRoom];
    LocalTime now;
    os_local_time(&now);
    std::string log;
    if (make_store_log_path(stats_dir.c_str(), {now.year, now.month, now.day}, path) &&
        os_entry_kind(path, nullptr) == EntryKind::file && read_whole(path, &log) && !log.empty()) {
        size_t fell_back = 0, unconfirmed = 0;
        std::string last[2][kStoreFields];
        LogField fields[kMostLogFields];
        size_t count = 0;
        for (size_t at = 0; next_log_line(log.data(), log.size(), &at, fields, &count);) {
            if (count == 1 && fields[0].len == 0) continue;   // an empty line
            bool counted = count > kStoreTaken && std::string(fields[kStoreTaken].text, fields[kStoreTaken].len) ==
                                                      kCountedUnconfirmed;
            ++(counted ? unconfirmed : fell_back);
            for (size_t i = 0; i < kStoreFields; ++i)
                last[counted][i] = i < count ? std::string(fields[i].text, fields[i].len) : "";
        }
        if (fell_back)
            r->warning(std::to_string(fell_back) + (fell_back == 1 ? " request" : " requests") + " today found the "
                       "database unusable and took the fallback (" + shown(path) + "); the last: SQLSTATE " +
                       last[0][kStoreSqlstate] + ", " + last[0][kStoreMessage]);
        if (unconfirmed)
            r->warning(std::to_string(unconfirmed) + (unconfirmed == 1 ? " request" : " requests") + " today sent "
                       "the commit of its add and had no answer in time (" + shown(path) + "): each is taken as counted "
                       "in the database and never counted again here; if the database lost such a commit, that key "
                       "was counted less, never twice. The last: " + last[1][kStoreStamp] + ", key " +
                       last[1][kStoreKey] + ", " + last[1][kStoreKib] + " KiB");
    }
    size_t local = 0;
    long day = days_from_civil({now.year, now.month, now.day});
    (void)list_names(stats_dir, [&](const char* name, bool is_dir) {
        long file_day = 0;
        if (!is_dir && parse_stats_file(name, strlen(name), &file_day, nullptr) && file_day == day) ++local;
    });
    if (local)
        r->warning(std::to_string(local) + (local == 1 ? " key has" : " keys have") + " a total for today in " +
                   shown(stats_dir) + ": counted by this server alone, not in the database");
}

void check_switches(const std::string& stats_dir, const GateSettings& settings, Report* r) {
    if (settings.log_refusals)
        r->ok("refusals are recorded in " + shown(refusal_log_path_of(stats_dir, today())) + ", one log a day");
    else
        r->warning("refusals are not recorded: set LOG_REFUSALS=1 in [SETUP] to see who was refused");
    r->ok(settings.flush ? "FLUSH=1: every stored total is on disk before the run ends"
                         : "FLUSH is off: a power cut may lose the last seconds of counting");
}

void check_temporaries(const std::string& stats, Report* r) {
    size_t temporaries = 0, old_temporaries = 0;
    (void)list_names(stats, [&](const char* name, bool is_dir) {
        if (is_dir || !is_temporary_name(name)) return;
        ++temporaries;
        int64_t age = 0;
        if (os_seconds_since_write(entry_path(stats, name).c_str(), &age) && age > kStaleTemporarySeconds) ++old_temporaries;
    });
    if (temporaries)
        r->warning(std::to_string(temporaries) + " temporaries of killed runs in the statistics folder (" +
                   std::to_string(old_temporaries) + " older than an hour; each goes with its key's next run, "
                   "or with --prune)");
}

void check_lock_file(const std::string& stats, Report* r) {
    std::string lock = lock_path_of(stats);
    if (lock.empty()) return;   // told with the folder's depth
    EntryKind lock_kind = os_entry_kind(lock.c_str(), nullptr);
    if (lock_kind == EntryKind::file) {
        OsFile held = os_lock_slot(lock.c_str(), 0, 0, nullptr);
        if (held != kNoFile) {
            os_unlock_slot(held, 0);
            r->ok("the lock file can be locked");
        } else {
            r->warning("this account can't lock " + shown(lock) + "; the gate replaces a lock file it can't lock");
        }
    } else if (lock_kind != EntryKind::absent) {
        r->warning(shown(lock) + " is not a plain file; the gate replaces it when it can");
    }
}

void check_stats_folder(const std::string& cwd, const std::string& stats, Report* r) {
    if (stats.empty()) return;   // told with the folder's depth
    EntryKind kind = os_entry_kind(stats.c_str(), nullptr);
    uint64_t free_bytes = 0;
    if (os_free_bytes(kind == EntryKind::directory ? stats.c_str() : cwd.c_str(), &free_bytes) &&
        free_bytes < kLowFreeBytes)
        r->error("only " + std::to_string(free_bytes / 1024) + " KiB free for the statistics: a total that "
                 "can't be stored lets its download through uncounted");
    if (kind == EntryKind::absent) {
        r->ok("no statistics folder yet: the first limited request makes " + shown(stats));
        if (!can_create_in(cwd.c_str()))
            r->error(shown(cwd) + " can't be written by this account: the statistics folder can't be made "
                     "(the FTP server's account may differ)");
        return;
    }
    // A link to a folder is used as the folder by the gate, which follows it.
    if (kind == EntryKind::link && os_target_kind(stats.c_str()) == EntryKind::directory) {
        r->warning(shown(stats) + " is a link to a folder: the gate keeps its totals there");
        kind = EntryKind::directory;
    }
    if (kind != EntryKind::directory) {
        r->error(shown(stats) + " is not a folder: no total can be stored, and every request is judged as the day's first");
        return;
    }
    if (!can_create_in(stats.c_str()))
        r->error(shown(stats) + " can't be written by this account: totals can't be stored by it "
                 "(the FTP server's account may differ)");
    else
        r->ok("statistics in " + shown(stats));
    check_lock_file(stats, r);
    check_temporaries(stats, r);
}

// Keys that must fit in a statistics file's name: the longest IPv4 address,
// and the longest IPv6 one (eight groups of four digits, the seven colons
// escaped as %3A).
constexpr size_t kIpv4KeyChars = sizeof "255.255.255.255" - 1;
constexpr size_t kIpv6KeyChars = 8 * 4 + 7 * 3;
// Below this, group names of ordinary length get no file either.
constexpr size_t kGroupKeyChars = 64;

// Characters left before 255 once `path` is formed; negative when it can't be.
long room_left(bool formed, const char* path) {
    return formed ? static_cast<long>(kPathChars) - static_cast<long>(path_chars(path)) : -1;
}

// A folder so deep that the gate's paths don't fit turns counting off without
// a word from the gate: said here, with the longest key that still fits.
void check_path_room(const std::string& cwd, const std::string& stats, const GateSettings& settings, Report* r) {
    char path[kPathRoom];
    if (!make_settings_path(cwd.c_str(), path) || stats.empty()) {
        r->error("the gate's folder is " + std::to_string(path_chars(cwd.c_str())) + " characters long: its "
                 "settings and statistics paths pass 255 characters, so it counts nothing and refuses nothing; "
                 "move it to a shorter folder");
        return;
    }
    // The name of a key of no characters: what every key's name adds to.
    char name[kPathRoom];
    (void)join_stats_name("", 0, "0000-00-00", name, sizeof name);
    long path_room = static_cast<long>(kPathChars) - static_cast<long>(path_chars(stats.c_str()) + 1 + path_chars(name));
    long name_room = static_cast<long>(kNameUnits) - static_cast<long>(os_name_units(name));
    long key_room = path_room < name_room ? path_room : name_room;
    std::string fits = key_room > 0 ? "keys of at most " + std::to_string(key_room) + " characters" : "no key at all";
    if (key_room < static_cast<long>(kIpv4KeyChars)) {
        std::string lock = room_left(make_lock_path(stats.c_str(), path), path) < 0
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
    LocalTime now;
    os_local_time(&now);
    if (settings.log_refusals && !make_refusal_log_path(stats.c_str(), {now.year, now.month, now.day}, path))
        r->warning("the refusal log's path passes 255 characters: refusals are not recorded");
}

// Whether `key` gets a statistics file of its own.
void check_key_file(const std::string& stats, const std::string& key, Report* r) {
    if (stats.empty()) return;
    if (stats_path_of(stats, key, today()).empty())
        r->error(key + " gets no statistics file (its name passes " + std::to_string(kNameUnits) + " " +
                 (os_name_units("\xc3\xa9") == 1 ? "characters" : "bytes") +
                 ", or its path 255 characters): each of its requests is judged as the day's first and never recorded");
}

std::string entry_text(const LimitEntry& e) {
    return "line " + std::to_string(e.line) + ": " + std::string(e.name, e.name_len);
}

std::string value_text(const LimitEntry& e) {
    return e.unlimited ? "unlimited" : std::to_string(e.limit_kib) + " KiB";
}

bool same_value(const LimitEntry& a, const LimitEntry& b) {
    return a.unlimited == b.unlimited && (a.unlimited || a.limit_kib == b.limit_kib);
}

// The value as the gate reads it, when that is not what it says.
void check_value(const LimitEntry& e, Report* r) {
    std::string value(e.value, e.value_len);
    if (e.unlimited) return;
    std::string limit = std::to_string(e.limit_kib);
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

// A name as INI names compare: ASCII letters folded.
std::string folded_name(const LimitEntry& e) {
    std::string name(e.name, e.name_len);
    for (char& c : name) c = static_cast<char>(fold_case(static_cast<unsigned char>(c)));
    return name;
}

// A range as a map key: its length, its base, and whether it holds IPv4 keys.
struct RangeId {
    IpAddress base;
    int bits;
    bool holds_ipv4;
    bool operator==(const RangeId& o) const {
        return bits == o.bits && holds_ipv4 == o.holds_ipv4 && memcmp(base.bytes, o.base.bytes, 16) == 0;
    }
};

struct RangeIdHash {
    size_t operator()(const RangeId& r) const {
        uint64_t hi, lo;
        memcpy(&hi, r.base.bytes, 8);
        memcpy(&lo, r.base.bytes + 8, 8);
        return std::hash<uint64_t>()(hi * 0x9E3779B97F4A7C15ull ^ lo ^ (static_cast<uint64_t>(r.bits) << 1 | r.holds_ipv4));
    }
};

// The entries by name and by range, the first of each, so every finding
// about one entry is a few look-ups: the check stays linear in the entries.
struct LimitIndex {
    std::unordered_map<std::string, const LimitEntry*> by_name;
    std::unordered_map<RangeId, const LimitEntry*, RangeIdHash> by_range;
    bool has_bits[129] = {};   // the range lengths in use: no look-up for the others

    void add(const LimitEntry& e) {
        by_name.emplace(folded_name(e), &e);
        if (!e.is_range) return;
        by_range.emplace(RangeId{e.range.base, e.range.bits, e.range.holds_ipv4_keys}, &e);
        has_bits[e.range.bits] = true;
    }

    // The first entry (by line) of range `bits`/`base` that holds every key
    // `e` holds.
    const LimitEntry* holder(const LimitEntry& e, int bits, const IpAddress& base) const {
        if (!has_bits[bits]) return nullptr;
        const LimitEntry* found = nullptr;
        for (bool v4 : {true, false}) {
            if (!v4 && e.range.holds_ipv4_keys) break;   // an IPv4 key is held by IPv4-holding ranges only
            auto it = by_range.find(RangeId{base, bits, v4});
            if (it != by_range.end() && (!found || it->second->line < found->line)) found = it->second;
        }
        return found;
    }
};

// An earlier entry that makes `e` change nothing: the same name (the first
// exact name applies), or the same range while `e` has no name of its own to
// match (written with '/') and the earlier one holds every key `e` holds.
const LimitEntry* shadowing(const LimitIndex& index, const LimitEntry& e) {
    auto named = index.by_name.find(folded_name(e));
    if (named != index.by_name.end() && named->second != &e) return named->second;
    if (!e.is_range || !e.looks_like_range) return nullptr;
    const LimitEntry* f = index.holder(e, e.range.bits, e.range.base);
    return f && f->line < e.line ? f : nullptr;
}

// The nearest wider range that holds every key `e` holds (for one that holds
// IPv4 keys, only ranges of 96 bits or more can).
const LimitEntry* wider_range(const LimitIndex& index, const LimitEntry& e) {
    int shortest = e.range.holds_ipv4_keys ? 96 : 0;
    for (int bits = e.range.bits - 1; bits >= shortest; --bits) {
        IpAddress base = e.range.base;
        for (int bit = bits; bit < 128; ++bit) base.bytes[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
        if (const LimitEntry* f = index.holder(e, bits, base)) return f;
    }
    return nullptr;
}

bool is_usable(const LimitEntry& e) { return e.has_value && e.name_len > 0 && !(e.looks_like_range && !e.is_range); }

void check_limits(const std::vector<LimitEntry>& entries, Report* r) {
    if (entries.empty()) return;
    LimitIndex index;
    for (const LimitEntry& e : entries)
        if (is_usable(e)) index.add(e);
    size_t usable = 0;
    for (const LimitEntry& e : entries) {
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
        if (const LimitEntry* f = shadowing(index, e))
            r->warning(entry_text(e) + " again; line " + std::to_string(f->line) + " applies");
        // A range inside a wider one of the same value changes nothing.
        if (e.is_range) {
            const LimitEntry* parent = wider_range(index, e);
            if (parent && same_value(*parent, e))
                r->warning(entry_text(e) + " changes nothing: the wider " + entry_text(*parent) + " gives " +
                           value_text(e) + " too");
        }
    }
    r->ok(std::to_string(usable) + (usable == 1 ? " entry" : " entries") + " in [LIMITS]");
}

// Which entry applies to `key`, by the gate's own rule (consider_entry).
std::string key_limit_line(const std::vector<LimitEntry>& entries, const GateSettings& settings, const std::string& key) {
    KeyForLimits k = key_for_limits(key.c_str());
    KeyLimit best{false, settings.daily_limit_kb, 0, -1};
    bool exact = false;
    const LimitEntry* from = nullptr;
    for (const LimitEntry& e : entries) {
        int line = best.line;
        consider_entry(k, e, &best, &exact);
        if (best.line != line) from = &e;
    }
    std::string what = best.unlimited ? "unlimited (not counted)" : std::to_string(best.limit_kib) + " KiB a day";
    return "limit for " + key + ": " + what + ", from " + (from ? "[LIMITS] " + entry_text(*from) : "DAILY_KB") + "\n";
}

// The database itself: reached, its table, the account's rights.
void check_database(const GateSettings& settings, StoreLink* link, Report* r) {
    for (const StoreFinding& f : probe_store(settings, link)) {
        if (f.kind == StoreFinding::error) r->error(f.text);
        else if (f.kind == StoreFinding::warning) r->warning(f.text);
        else r->ok(f.text);
    }
}

}  // namespace

std::string check_folder(const std::string& cwd, const std::string& key, StoreLink* link, int* errors) {
    Report r;
    std::string key_line;
    if (!key.empty()) key_line = "limit for " + key + ": DAILY_KB\n";
    std::string settings_path = settings_path_of(cwd), stats = stats_dir_of(cwd);
    r.text = "Checking the gate's folder " + shown(cwd) + "\n";
    // Read once and walked once: the settings as the gate reads them, their
    // lines and the [LIMITS] entries.
    IniFile file;
    if (!settings_path.empty()) ini_load(settings_path.c_str(), &file);
    SettingsLines lines;
    ini_each_line(file.text, file.len, collect_line, &lines);
    bool found = file.read != ReadResult::absent && file.read != ReadResult::not_a_file && !settings_path.empty();
    GateSettings settings = found ? settings_of(file, &lines) : default_settings();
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
        check_limits(lines.limits, &r);
        if (!key.empty()) key_line = key_limit_line(lines.limits, settings, key);
        check_server_folder(lines, settings, &r);
        check_switches(stats, settings, &r);
        check_store(lines, settings, &r);
        if (settings.store == StoreKind::odbc && settings.odbc[0] && is_table_name(settings.odbc_table) &&
            !settings.store_text_cut)
            check_database(settings, link, &r);
        if (settings.store == StoreKind::odbc) check_fallbacks(stats, &r);
    }
    check_path_room(cwd, stats, settings, &r);
    if (!key.empty()) check_key_file(stats, key, &r);
    check_stats_folder(cwd, stats, &r);
    *errors = r.errors;
    return r.text + key_line;
}
