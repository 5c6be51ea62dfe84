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
#include "platform/winops.h"
#include "stat/check_parts.h"
#include "stat/dates.h"
#include "stat/gather.h"
#include "stat/names.h"
#include "stat/output.h"

namespace {

// Free space under which a stored total may not fit: such a download goes
// through uncounted.
constexpr uint64_t kLowFreeBytes = 4u << 20;


}  // namespace

namespace {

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

}  // namespace

// Whether this account may create files in `dir`: a probe is made there and
// removed again.
bool can_create_in(const char* dir) {
    char probe[4096];
    return make_write_probe_path(dir, probe, sizeof probe) && os_can_create(probe);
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
