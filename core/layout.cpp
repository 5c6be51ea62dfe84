/*
 * Builds each on-disk name from fixed prefixes, a key and a day, and reads such names back,
 * without opening a file itself. A key goes through encode_key() and join_stats_name() into a
 * statistics name; parse_stats_name() takes that apart from its end and accepts only a key spelled
 * the way encode_key() spells it, so each key has one file name per day. Merge names go through
 * the same parser after one letter is swapped. lock_slot() gives the number that make_temp_path()
 * turns into a temporary's name. The only state kept between calls is a read-only table of escaped
 * bytes.
 */
#include "core/layout.h"

#include <cstring>
#include <string>

#include "core/text.h"
#include "platform/winops.h"

namespace {

// The first four bytes tell the kinds of file apart: "IPS-" for statistics, "IPW-" for window
// sums, "IPM-" for merges and "IPS~" for temporaries. The parsers below rely on these staying
// distinct and equally long.
constexpr char kStatsPrefix[] = "IPS-";
constexpr char kStatsSuffix[] = ".ini";
constexpr char kWindowSumsPrefix[] = "IPW-";
constexpr char kTempPrefix[] = "IPS~";
// The "s" is neither a hex digit nor "p", so this name can't meet one from make_temp_path(), yet
// is_temporary_name() still recognises it by its first four bytes.
constexpr char kSettingsTempPrefix[] = "IPS~s";
constexpr char kLockTempMark[] = "~";
constexpr char kWriteProbePrefix[] = "IpDailyStat-check-";
constexpr char kWriteProbeSuffix[] = ".tmp";
constexpr char kPageTempMark[] = ".~";
constexpr char kReplyFolderName[] = "output";
constexpr char kReplyStem[] = "ask-onFilePreDownload.";
constexpr char kRefusalLogPrefix[] = "refused-";
constexpr char kStoreLogPrefix[] = "store-";
// Each day's log: the two logs' names end alike.
constexpr char kDayLogSuffix[] = ".log";

// Keys share one lock file, one byte of it for each key's slot; two keys that
// share a slot only wait for each other.
constexpr uint32_t kLockSlots = 1u << 20;

// Every temporary is shorter than the shortest name it replaces, so a
// temporary's path fits wherever its target's does.
constexpr size_t kShortestStatsName = sizeof "IPS-k-YYYY-MM-DD.ini" - 1;
// The longest form is "IPS~", "p", eight hex digits and ".tmp": 4 + 1 + 8 + 4 = 17, against 20 for
// a statistics name with a one-byte key.
static_assert(sizeof kTempPrefix - 1 + 1 + 8 + sizeof ".tmp" - 1 <= kShortestStatsName,
              "a statistics temporary's name is never longer than its target's");
// At most 5 + 8 = 13 characters, against the 14 of the settings file's name.
static_assert(sizeof kSettingsTempPrefix - 1 + 8 <= sizeof kSettingsFileName - 1,
              "the settings temporary's name is never longer than the settings file's");

// Writes lower-case hex, padded with zeros to at least `digits` places: 0x1a2b with 5 gives
// "01a2b", and zero with 1 gives "0". `digits` must not exceed 8, the room of `rev`, and `out`
// needs up to 9 bytes.
void format_hex(uint32_t value, int digits, char* out) {
    int n = 0;
    char rev[8];
    do {
        rev[n++] = kLowerHexDigits[value & 15];
        value >>= 4;
    } while (value != 0 && n < 8);
    while (n < digits) rev[n++] = '0';
    // The digits were taken lowest first, so they are copied out backwards.
    for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    out[n] = '\0';
}

// key_byte_is_escaped() for every byte, looked up: IpDailyStat checks a
// folder of 200,000 names byte by byte. Made on first use, so a gate run
// that never parses a name never makes it.
struct EscapedBytes {
    bool escaped[256];
    EscapedBytes() {
        for (int c = 0; c < 256; ++c) escaped[c] = key_byte_is_escaped(static_cast<unsigned char>(c));
    }
};

// The table is a function-local static, built once even if several threads arrive together; the
// pointer stays valid for the rest of the run.
const bool* escaped_bytes() {
    static const EscapedBytes table;
    return table.escaped;
}

}  // namespace

bool make_settings_path(const char* current_dir, char* out) {
    return join_path(out, {current_dir, "\\", kSettingsFileName});
}

bool make_settings_temp_path(const char* current_dir, char* out) {
    char pid[9];
    format_hex(os_process_id(), 1, pid);
    return join_path(out, {current_dir, "\\", kSettingsTempPrefix, pid});
}

namespace {

// The server looks for the reply under the exact identifier it gave, so an
// identifier can't be encoded: one that could name another file gets no reply.
bool is_plain_reply_id(const char* reply_id) {
    // An empty identifier would leave the bare stem as the file's name.
    if (reply_id[0] == '\0') return false;
    for (const char* p = reply_id; *p; ++p)
        if (is_name_special(static_cast<unsigned char>(*p))) return false;
    return true;
}

}  // namespace

bool make_reply_path(const char* server_dir, const char* reply_id, char* out) {
    // Cleared first because a refused identifier returns before join_path() is reached.
    out[0] = '\0';
    if (!is_plain_reply_id(reply_id)) return false;
    return join_path(out, {server_dir, "\\", kReplyFolderName, "\\", kReplyStem, reply_id});
}

bool make_reply_folder(const char* server_dir, char* out) {
    return join_path(out, {server_dir, "\\", kReplyFolderName});
}

// Adds at most nine characters, "~" and eight hex digits, which the 16 spare bytes of
// kLockTempRoom cover. The result may outgrow kPathRoom, hence join_text() with the caller's own
// room.
bool make_lock_temp_path(const char* lock_path, char* out, size_t room) {
    char pid[9];
    format_hex(os_process_id(), 1, pid);
    return join_text(out, room, {lock_path, kLockTempMark, pid});
}

bool make_write_probe_path(const char* dir, char* out, size_t room) {
    char pid[kNumberRoom];
    format_u32(os_process_id(), 1, pid);
    return join_text(out, room, {dir, "\\", kWriteProbePrefix, pid, kWriteProbeSuffix});
}

std::string page_temp_path(const std::string& page_path) {
    char pid[kNumberRoom];
    format_u32(os_process_id(), 1, pid);
    return page_path + kPageTempMark + pid;
}

bool make_stats_dir(const char* current_dir, char* out) {
    return join_path(out, {current_dir, "\\", kStatsDirName});
}

bool make_lock_path(const char* stats_dir, char* out) { return join_path(out, {stats_dir, "\\", kLockFileName}); }

// Runs that share a statistics folder must agree on this number, since it picks the byte they
// lock. Changing the hash, the folding or kLockSlots would let an old and a new program write one
// key's files at the same time.
uint32_t lock_slot(const char* usage_key) {
    // A key that can't be folded (not UTF-8, too long for any file) is taken
    // as it is.
    char folded[kPathRoom];
    const char* text = os_fold_name(usage_key, folded, sizeof folded) ? folded : usage_key;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char* p = text; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    // The remainder is the low 20 bits, exactly the five hex digits make_temp_path() writes. Text
    // that is empty keeps the starting value 0x811C9DC5 and so lands on slot 0xC9DC5.
    return hash % kLockSlots;
}

// '%' has to be escaped too, or a key that already holds "%3A" would read back as another key; it
// is stored as "%253A".
bool key_byte_is_escaped(unsigned char c) { return is_name_special(c) || c == '%'; }

size_t encode_key_byte(unsigned char c, char out[3]) {
    if (!key_byte_is_escaped(c)) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    put_percent_escape(c, out);
    return 3;
}

bool encode_key(const char* key, char* out, size_t room) {
    if (room == 0) return false;
    size_t len = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
        char unit[3];
        size_t n = encode_key_byte(*p, unit);
        // `len` stays below `room`, so the subtraction can't wrap, and ">=" keeps a byte for the
        // terminator. The key "a%" becomes "a%25": with room 4 the escape's 3 bytes meet 3 left
        // and fail, with room 5 they fit.
        if (n >= room - len) {
            out[0] = '\0';
            return false;
        }
        memcpy(out + len, unit, n);
        len += n;
    }
    out[len] = '\0';
    return true;
}

// Accepts one spelling per key. If "%31" passed as well as "1", two file names would stand for the
// same key.
bool is_key_encoding(const char* encoded, size_t n) {
    if (n == 0) return false;
    const bool* escaped = escaped_bytes();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (c != '%') {
            if (escaped[c]) return false;
            continue;
        }
        // Both digits must lie within the `n` bytes before they are read; an escape cut short
        // counts as malformed.
        int value = i + 2 < n ? percent_escaped(encoded + i) : -1;
        // Zero is refused along with malformed escapes, because a key is a terminated string and
        // can't hold that byte.
        if (value <= 0 || !escaped[value]) return false;   // only escaped bytes are escaped
        i += 2;
    }
    return true;
}

bool decode_key(const char* encoded, size_t n, char* out, size_t room) {
    if (room == 0) return false;
    out[0] = '\0';
    if (n == 0) return true;   // the empty key, as a refusal line may hold it
    // Decoding never lengthens the text, so one check against `n` covers the whole loop, and the
    // validation beforehand means each '%' met there starts a complete escape.
    if (!is_key_encoding(encoded, n) || room <= n) return false;
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        if (encoded[i] == '%') {
            out[len++] = static_cast<char>(percent_escaped(encoded + i));
            i += 2;
        } else {
            out[len++] = encoded[i];
        }
    }
    out[len] = '\0';
    return true;
}

// The key is copied as given, so the caller must have encoded it already.
bool join_stats_name(const char* encoded_key, size_t n, const char* iso_date, char* out, size_t room) {
    size_t date_len = strlen(iso_date);
    // The length leaves out the terminator, so it must be strictly less than `room`. An 8-byte key
    // gives 4 + 8 + 1 + 10 + 4 = 27 and needs 28 bytes.
    size_t len = kStatsNameHead + n + 1 + date_len + sizeof kStatsSuffix - 1;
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

// `out` must have kPathRoom bytes. The name passes three limits in turn: the buffer, the path
// length and the length of a single entry's name; failing any of them empties `out`.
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
    // The length test comes first, since the later ones index back from the end. The minimum is 4
    // + 1 + 15 = 20, which leaves at least one byte of key.
    if (n < kStatsNameHead + 1 + kStatsNameTail || memcmp(name, kStatsPrefix, kStatsNameHead) != 0 ||
        memcmp(name + n - 4, kStatsSuffix, 4) != 0 || name[n - kStatsNameTail] != '-')
        return false;
    CivilDate date;
    if (!parse_iso_date(name + n - kStatsNameTail + 1, &date)) return false;
    // For "IPS-a-b-YYYY-MM-DD.ini", 22 bytes, this gives 22 - 4 - 15 = 3, the key "a-b". The
    // outputs are set only once every check has passed, so a failed parse leaves them alone.
    size_t len = n - kStatsNameHead - kStatsNameTail;
    if (!is_key_encoding(name + kStatsNameHead, len)) return false;
    *day = date;
    *key_len = len;
    return true;
}

bool make_temp_path(const char* stats_dir, uint32_t slot, bool locked, char* out) {
    // Holds "p", eight hex digits and the terminator.
    char id[10];
    if (locked) {
        // Five digits suffice because a slot is below 2^20. "p" is no hex digit, so a locked run's
        // name never equals that of a run without the lock.
        format_hex(slot, 5, id);
    } else {
        id[0] = 'p';
        format_hex(os_process_id(), 1, id + 1);
    }
    return join_path(out, {stats_dir, "\\", kTempPrefix, id, ".tmp"});
}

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
    // Turns "IPS-" into "IPM-". The length and everything after the prefix stay the same, which
    // lets parse_merge_name() undo it with one letter.
    out[2] = 'M';
    return true;
}

bool parse_merge_name(const char* name, size_t n, CivilDate* day, size_t* key_len) {
    char stats_name[kPathRoom];
    // The upper bound protects the local copy. The copy gets no terminator and is handed on with
    // its length.
    if (n < kStatsNameHead || n >= sizeof stats_name || memcmp(name, "IPM-", kStatsNameHead) != 0) return false;
    memcpy(stats_name, name, n);
    stats_name[2] = 'S';
    // The prefixes are equally long, so `key_len` and the key's offset hold for the caller's own
    // `name` as well.
    return parse_stats_name(stats_name, n, day, key_len);
}

bool is_window_sums_name(const char* name) {
    size_t n = strlen(name), head = sizeof kWindowSumsPrefix - 1, tail = sizeof kStatsSuffix - 1;
    // The strict comparison rejects "IPW-.ini", which has no key, and keeps the offsets after it
    // inside the name.
    return n > head + tail && memcmp(name, kWindowSumsPrefix, head) == 0 &&
           memcmp(name + n - tail, kStatsSuffix, tail) == 0 && is_key_encoding(name + head, n - head - tail);
}

bool is_temporary_name(const char* name) {
    if (strncmp(name, kTempPrefix, 4) == 0) return true;
    if (strncmp(name, kStatsPrefix, 4) != 0) return false;
    const char* at = strstr(name, ".ini.~");
    // 6 is the length of ".ini.~"; at least one digit must follow, and nothing but digits up to
    // the end. A finished statistics name fails even if its key holds ".ini.~", because it ends in
    // ".ini".
    if (!at || at[6] == '\0') return false;
    for (const char* p = at + 6; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

namespace {

// "<stats_dir>\<prefix>YYYY-MM-DD.log", and such a name read back.
bool make_day_log_path(const char* stats_dir, const char* prefix, const CivilDate& day, char* out) {
    char date[kIsoDateRoom];
    format_iso_date(day, date);
    return join_path(out, {stats_dir, "\\", prefix, date, kDayLogSuffix});
}

bool parse_day_log_name(const char* name, const char* prefix, CivilDate* day) {
    const size_t head = strlen(prefix), suffix = sizeof kDayLogSuffix - 1;
    size_t n = strlen(name);
    // The length must match exactly, 8 + 10 + 4 = 22 for a refusal log and 6 + 10 + 4 = 20 for a
    // store log, so a name with anything extra before the suffix is refused.
    if (n != head + 10 + suffix || strncmp(name, prefix, head) != 0 || strcmp(name + n - suffix, kDayLogSuffix) != 0)
        return false;
    return parse_iso_date(name + head, day);
}

}  // namespace

bool make_refusal_log_path(const char* stats_dir, const CivilDate& day, char* out) {
    return make_day_log_path(stats_dir, kRefusalLogPrefix, day, out);
}

// Only the prefix separates this from parse_store_log_name(), so no name passes both and they can
// be tried in either order.
bool parse_refusal_log_name(const char* name, CivilDate* day) { return parse_day_log_name(name, kRefusalLogPrefix, day); }

bool make_store_log_path(const char* stats_dir, const CivilDate& day, char* out) {
    return make_day_log_path(stats_dir, kStoreLogPrefix, day, out);
}

bool parse_store_log_name(const char* name, CivilDate* day) { return parse_day_log_name(name, kStoreLogPrefix, day); }
