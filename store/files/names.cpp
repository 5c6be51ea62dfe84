/*
 * Builds and recognises the entry names the store keeps in its statistics folder: day files,
 * window sums, merge names, temporaries and the lock file. Makers turn a key and a date or slot
 * into a name or path, and most report by their result whether it fitted. Parsers take a listed
 * name apart again and set their outputs only once every check has passed. Both sides share the
 * same prefixes and suffix, so changing one form means changing its maker and its parser together.
 */
#include "store/files/names.h"

#include <cstring>

#include "core/text.h"
#include "platform/winops.h"

namespace {

constexpr char kStatsPrefix[] = "IPS-";
constexpr char kStatsSuffix[] = ".ini";
constexpr char kWindowSumsPrefix[] = "IPW-";
constexpr char kTempPrefix[] = "IPS~";
constexpr char kLockTempMark[] = "~";

// Keys share one lock file, one byte of it for each key's slot; two keys that
// share a slot only wait for each other.
constexpr uint32_t kLockSlots = 1u << 20;

// Every temporary is shorter than the shortest name it replaces, so a
// temporary's path fits wherever its target's does.
constexpr size_t kShortestStatsName = sizeof "IPS-k-YYYY-MM-DD.ini" - 1;
// The longest form counts 4 + 1 + 8 + 4 = 17 characters, with "p" and eight hex digits as its id,
// against 20 for the shortest statistics name.
static_assert(sizeof kTempPrefix - 1 + 1 + 8 + sizeof ".tmp" - 1 <= kShortestStatsName,
              "a statistics temporary's name is never longer than its target's");

}  // namespace

bool make_lock_temp_path(const char* lock_path, char* out, size_t room) {
    char pid[9];
    format_hex(os_process_id(), 1, pid);
    return join_text(out, room, {lock_path, kLockTempMark, pid});
}

bool make_lock_path(const char* stats_dir, char* out) { return join_path(out, {stats_dir, "\\", kLockFileName}); }

// Spellings that fold to the same text get the same slot, and so the same lock byte. Programs
// sharing a folder must compute this alike, or two runs of one key would not wait for each other.
uint32_t lock_slot(const char* usage_key) {
    // A key that can't be folded (not UTF-8, too long for any file) is taken
    // as it is.
    char folded[kPathRoom];
    const char* text = os_fold_name(usage_key, folded, sizeof folded) ? folded : usage_key;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char* p = text; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    return hash % kLockSlots;
}

bool join_stats_name(const char* encoded_key, size_t n, const char* iso_date, char* out, size_t room) {
    size_t date_len = strlen(iso_date);
    size_t len = kStatsNameHead + n + 1 + date_len + sizeof kStatsSuffix - 1;
    // `len` leaves out the terminator, so equality is already too long: key "k" with a
    // ten-character date gives 4 + 1 + 1 + 10 + 4 = 20 and needs room for 21.
    if (len >= room) {
        if (room) out[0] = '\0';
        return false;
    }
    char* at = out;
    memcpy(at, kStatsPrefix, kStatsNameHead);
    at += kStatsNameHead;
    memcpy(at, encoded_key, n);
    at += n;
    *at++ = '-';
    memcpy(at, iso_date, date_len);
    at += date_len;
    memcpy(at, kStatsSuffix, sizeof kStatsSuffix);   // with its terminator
    return true;
}

bool make_stats_name(const char* usage_key, const CivilDate& day, char* out) {
    char key[kPathRoom], date[kIsoDateRoom];
    if (!encode_key(usage_key, key, sizeof key)) {
        out[0] = '\0';
        return false;
    }
    format_iso_date(day, date);
    if (!join_stats_name(key, strlen(key), date, out, kPathRoom) || !path_fits(out)) {
        out[0] = '\0';
        return false;
    }
    // One entry's name is limited on its own: 255 bytes on POSIX.
    if (os_name_units(out) <= kNameUnits) return true;
    out[0] = '\0';
    return false;
}

bool make_stats_path(const char* stats_dir, const char* usage_key, const CivilDate& day, char* out) {
    char name[kPathRoom];
    if (!make_stats_name(usage_key, day, name)) {
        out[0] = '\0';
        return false;
    }
    return join_path(out, {stats_dir, "\\", name});
}

bool parse_stats_name(const char* name, size_t n, CivilDate* day, size_t* key_len) {
    // The tail is measured from the end, so a dash earlier in the name is not taken for the
    // separator. In "IPS-k-2024-01-05.ini", n is 20, the dash is at 5, the date starts at 6 and
    // the key length is 20 - 4 - 15 = 1.
    if (n < kStatsNameHead + 1 + kStatsNameTail || memcmp(name, kStatsPrefix, kStatsNameHead) != 0 ||
        memcmp(name + n - 4, kStatsSuffix, 4) != 0 || name[n - kStatsNameTail] != '-')
        return false;
    CivilDate date;
    if (!parse_iso_date(name + n - kStatsNameTail + 1, &date)) return false;
    size_t len = n - kStatsNameHead - kStatsNameTail;
    if (!is_key_encoding(name + kStatsNameHead, len)) return false;
    *day = date;
    *key_len = len;
    return true;
}

bool make_temp_path(const char* stats_dir, uint32_t slot, bool locked, char* out) {
    // Fits "p", eight hex digits and the terminator. A slot is below 2^20, so five digits hold it.
    char id[10];
    if (locked) {
        format_hex(slot, 5, id);
    } else {
        // Without the lock two runs may share a slot, so the process id keeps their temporaries
        // apart.
        id[0] = 'p';
        format_hex(os_process_id(), 1, id + 1);
    }
    return join_path(out, {stats_dir, "\\", kTempPrefix, id, ".tmp"});
}

// The name carries no date, so a key has one sums file, and the day it was made on must be read
// from inside it.
bool make_window_sums_path(const char* stats_dir, const char* usage_key, char* out) {
    char key[kPathRoom];
    if (!encode_key(usage_key, key, sizeof key)) {
        out[0] = '\0';
        return false;
    }
    return join_path(out, {stats_dir, "\\", kWindowSumsPrefix, key, kStatsSuffix});
}

bool make_merge_name(const char* stats_name, char* out, size_t room) {
    size_t n = strlen(stats_name);
    if (n < kStatsNameHead || memcmp(stats_name, kStatsPrefix, kStatsNameHead) != 0 ||
        !join_text(out, room, {stats_name}))
        return false;
    // "IPS-" becomes "IPM-" with the length unchanged; parse_merge_name puts the "S" back to reuse
    // the statistics parser.
    out[2] = 'M';
    return true;
}

bool parse_merge_name(const char* name, size_t n, CivilDate* day, size_t* key_len) {
    char stats_name[kPathRoom];
    if (n < kStatsNameHead || n >= sizeof stats_name || memcmp(name, "IPM-", kStatsNameHead) != 0) return false;
    memcpy(stats_name, name, n);
    stats_name[2] = 'S';
    return parse_stats_name(stats_name, n, day, key_len);
}

bool is_window_sums_name(const char* name) {
    size_t n = strlen(name), head = sizeof kWindowSumsPrefix - 1, tail = sizeof kStatsSuffix - 1;
    return n > head + tail && memcmp(name, kWindowSumsPrefix, head) == 0 &&
           memcmp(name + n - tail, kStatsSuffix, tail) == 0 && is_key_encoding(name + head, n - head - tail);
}

bool is_temporary_name(const char* name) {
    if (strncmp(name, kTempPrefix, 4) == 0) return true;
    if (strncmp(name, kStatsPrefix, 4) != 0) return false;
    // The second form is a statistics name followed by ".~" and decimal digits:
    // "IPS-k-2024-01-05.ini.~12" matches, while an ending of ".~" or ".~1a" does not.
    const char* at = strstr(name, ".ini.~");
    if (!at || at[6] == '\0') return false;
    for (const char* p = at + 6; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}
