/*
 * Examines the statistics folder in three independent ways: how long a key its paths leave room
 * for, whether one given key gets a path today, and what state the lock file and leftover
 * temporaries are in. Each function gathers its findings in a Findings of its own and returns the
 * list, which may be empty when there is nothing to tell.
 */
#include "store/files/check.h"

#include "core/layout.h"
#include "core/text.h"
#include "platform/winops.h"
#include "store/files/names.h"

namespace {

// Keys that must fit in a statistics file's name: the longest IPv4 address,
// and the longest IPv6 one (eight groups of four digits, the seven colons
// escaped as %3A).
constexpr size_t kIpv4KeyChars = sizeof "255.255.255.255" - 1;
// 32 digits and 21 characters of escaped colons make 53. The IPv4 length above is 15, the
// literal's size less its terminating NUL.
constexpr size_t kIpv6KeyChars = 8 * 4 + 7 * 3;

// Below this, group names of ordinary length get no file either.
constexpr size_t kGroupKeyChars = 64;

struct Findings {
    std::vector<StoreFinding> list;
    void error(const std::string& text) { list.push_back({StoreFinding::error, text}); }
    void warning(const std::string& text) { list.push_back({StoreFinding::warning, text}); }
    void ok(const std::string& text) { list.push_back({StoreFinding::ok, text}); }
};

}  // namespace

// A folder so deep that the files' paths don't fit turns counting off
// without a word from the gate: said here, with the longest key that fits.
std::vector<StoreFinding> check_files_room(const char* stats_dir) {
    Findings r;
    // The name of a key of no characters: what every key's name adds to.
    char name[kPathRoom], path[kPathRoom];
    (void)join_stats_name("", 0, "0000-00-00", name, sizeof name);
    // The 1 is the separator between folder and name. Both sides are made signed before the
    // subtraction, so a folder that is too deep gives a negative room and not a huge one. If paths
    // could have 255 characters, a folder of 200 and an empty key's name of 20 would leave 255 -
    // 221 = 34.
    long path_room = static_cast<long>(kPathChars) - static_cast<long>(path_chars(stats_dir) + 1 + path_chars(name));
    long name_room = static_cast<long>(kNameUnits) - static_cast<long>(os_name_units(name));
    // A file name has a limit of its own beside the path's, so the smaller room decides.
    long key_room = path_room < name_room ? path_room : name_room;
    std::string fits = key_room > 0 ? "keys of at most " + std::to_string(key_room) + " characters" : "no key at all";
    // The tests run from the least room upwards, and each relies on the ones before having failed:
    // up to 14 is an error, 15 to 52 warns of IPv6 addresses, 53 to 63 warns of long group names,
    // and 64 or more is fine.
    if (key_room < static_cast<long>(kIpv4KeyChars)) {
        std::string lock = make_lock_path(stats_dir, path) ? "" : " (nor does the lock file, so runs are not serialised)";
        r.error("the gate's folder is too deep: a statistics file's path has room for " + fits +
                ", and an IPv4 address needs " + std::to_string(kIpv4KeyChars) + lock + "; no total is stored and "
                "every request is judged as the day's first: move the gate to a shorter folder");
    } else if (key_room < static_cast<long>(kIpv6KeyChars)) {
        r.warning("a statistics file's path has room for " + fits + ": IPv6 addresses (up to " +
                  std::to_string(kIpv6KeyChars) + " with their colons escaped) and longer group names get no "
                  "file, and each of their requests is judged as the day's first; keep the gate's folder short");
    } else if (key_room < static_cast<long>(kGroupKeyChars)) {
        r.warning("a statistics file's path has room for " + fits + ": longer group names get no file, and each "
                  "of their requests is judged as the day's first; keep the gate's folder short");
    } else {
        r.ok("statistics files have room for " + fits);
    }
    return r.list;
}

std::vector<StoreFinding> check_files_key(const char* stats_dir, const std::string& key) {
    Findings r;
    LocalTime now;
    os_local_time(&now);
    char path[kPathRoom];
    // Only asks whether today's path can be built; no file is opened. The text passed to
    // os_name_units is one character of two UTF-8 bytes, so a result of 1 shows that names are
    // counted in characters here, and otherwise the message says bytes.
    if (!make_stats_path(stats_dir, key.c_str(), {now.year, now.month, now.day}, path))
        r.error(key + " gets no statistics file (its name passes " + std::to_string(kNameUnits) + " " +
                (os_name_units("\xc3\xa9") == 1 ? "characters" : "bytes") +
                ", or its path 255 characters): each of its requests is judged as the day's first and never recorded");
    return r.list;
}

std::vector<StoreFinding> check_files_folder(const char* stats_dir) {
    Findings r;
    char lock[kPathRoom];
    if (make_lock_path(stats_dir, lock)) {   // else told with the folder's room
        OsFile held = os_lock_slot(lock, 0, 0, nullptr);
        switch (os_entry_kind(lock, nullptr)) {
            case EntryKind::absent: break;
            case EntryKind::file:
                if (held != kNoFile)
                    r.ok("the lock file can be locked");
                else
                    r.warning("this account can't lock " + shown(lock) + "; the gate replaces a lock file it can't lock");
                break;
            default: r.warning(shown(lock) + " is not a plain file; the gate replaces it when it can");
        }
        // Stands after the switch so that the slot is given back whatever kind of entry was found;
        // kept, it could hold up the gate's own runs.
        if (held != kNoFile) os_unlock_slot(held, 0);
    }
    // The directory callback gets its state through a void pointer and captures nothing, so the
    // folder and both counts travel in this struct.
    struct Count {
        const char* dir;
        size_t temporaries, old;
    } count{stats_dir, 0, 0};
    (void)os_list_directory(
        stats_dir,
        [](const char* name, bool is_dir, void* context) {
            auto* c = static_cast<Count*>(context);
            if (is_dir || !is_temporary_name(name)) return;
            ++c->temporaries;
            int64_t age = 0;
            // A temporary whose age can't be read still counts among the temporaries, but not
            // among the old ones.
            if (os_seconds_since_write(entry_path(c->dir, name).c_str(), &age) && age > kStaleTemporarySeconds) ++c->old;
        },
        &count);
    // The old ones are part of the total: 5 temporaries with 2 older than an hour means 3 newer
    // ones, or ones of unknown age.
    if (count.temporaries)
        r.warning(std::to_string(count.temporaries) + " temporaries of killed runs in the statistics folder (" +
                  std::to_string(count.old) + " older than an hour; each goes with its key's next run, "
                  "or with --prune)");
    return r.list;
}
