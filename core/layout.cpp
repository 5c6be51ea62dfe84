#include "core/layout.h"

#include <cstring>
#include <string>

#include "core/text.h"
#include "platform/winops.h"

namespace {

constexpr char kSettingsTempPrefix[] = "IPS~s";
constexpr char kReplyFolderName[] = "output";
constexpr char kReplyStem[] = "ask-onFilePreDownload.";
constexpr char kRefusalLogPrefix[] = "refused-";
constexpr char kStoreLogPrefix[] = "store-";
// Each day's log: the two logs' names end alike.
constexpr char kDayLogSuffix[] = ".log";

static_assert(sizeof kSettingsTempPrefix - 1 + 8 <= sizeof kSettingsFileName - 1,
              "the settings temporary's name is never longer than the settings file's");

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

std::string entry_path(const std::string& dir, const char* name) { return dir + "\\" + name; }

std::string shown(const std::string& path) {
    std::string out = path;
    char separator = os_path_separator();
    for (char& c : out)
        if (c == '\\') c = separator;
    return out;
}

bool make_stats_dir(const char* current_dir, char* out) {
    return join_path(out, {current_dir, "\\", kStatsDirName});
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

bool is_key_encoding(const char* encoded, size_t n) {
    if (n == 0) return false;
    const bool* escaped = escaped_bytes();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (!escaped[c]) continue;
        if (c != '%') return false;   // '%' is escaped too: the one such byte an encoding holds
        int value = i + 2 < n ? percent_escaped(encoded + i) : -1;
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
