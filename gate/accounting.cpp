#include "gate/accounting.h"

#include <cstring>

#include "gate/text.h"
#include "platform/ini.h"
#include "platform/probes.h"

namespace {

// The bytes a key's text escapes as '%' and two hex digits in a file name.
bool key_byte_is_escaped(unsigned char c) { return is_name_special(c) || c == '%'; }

// Room of the stored DL text as it is read: 63 characters and the terminator.
constexpr size_t kTotalRoom = 64;

// Keys share one lock file, one byte of it for each key's slot; two keys that
// share a slot only wait for each other.
constexpr uint32_t kLockSlots = 1u << 20;

Denial denial_for_scope(const char* scope_letter) {
    if (equals_nocase(scope_letter, "i")) return Denial::per_ip;
    if (equals_nocase(scope_letter, "g")) return Denial::group;
    return Denial::per_ip;
}

int32_t read_total(const IniFile& stats) {
    char text[kTotalRoom];
    ini_get(stats, "DAILY", "DL", "0", text, sizeof text);
    return read_decimal(text);
}

// Temporaries in the statistics folder: "IPS~" and five hex digits of the
// slot for a run that holds its slot's lock, "IPS~p" and the process id for
// one that goes on without it. Either is shorter than any statistics file's
// name ("IPS-" + key + "-YYYY-MM-DD.ini"), so a temporary's path fits wherever
// its target's does, and a slot's temporary left by a killed run is reclaimed
// by the slot's next run.
constexpr char kTempPrefix[] = "IPS~";
constexpr size_t kShortestStatsName = sizeof "IPS-k-YYYY-MM-DD.ini" - 1;
static_assert(sizeof kTempPrefix - 1 + 1 + 8 + sizeof ".tmp" - 1 <= kShortestStatsName,
              "a temporary's name is never longer than its target's");

void format_hex(uint32_t value, int digits, char* out) {
    static const char kHex[] = "0123456789abcdef";
    int n = 0;
    char rev[8];
    do {
        rev[n++] = kHex[value & 15];
        value >>= 4;
    } while (value != 0 && n < 8);
    while (n < digits) rev[n++] = '0';
    for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    out[n] = '\0';
}

// The read, the decision and the write, while the key's lock is held (or,
// past the wait, without it).
Denial judge_and_record(const char* stats_path, const char* temp_path, uint32_t request_kb,
                        int32_t daily_limit_kb, const char* scope_letter, bool flush,
                        int64_t* day_total) {
    // The file is read once: the total and the text it is rewritten from.
    IniFile stats;
    bool started_today = path_is_file(true, stats_path);
    if (started_today) ini_load(stats_path, &stats);
    int64_t previous = started_today ? read_total(stats) : 0;
    *day_total = previous;
    int64_t new_total = previous + request_kb;
    if (new_total > daily_limit_kb)
        return started_today ? denial_for_scope(scope_letter) : Denial::per_ip;

    char digits[kNumberRoom];
    format_u32(static_cast<uint32_t>(new_total), 1, digits);
    // A failed write leaves the total as it was.
    (void)ini_store(stats_path, temp_path, stats, "DAILY", "DL", digits, flush);
    return Denial::none;
}

// Room of one refusal log line. The mark of a cut field and the line end are
// reserved, so a field too long for what is left is cut and marked, never
// dropped, and the line never passes its room.
constexpr size_t kLogLineRoom = 4096;
constexpr char kCutMark[] = "...(cut)";
constexpr size_t kLogTailRoom = sizeof kCutMark - 1 + 2;   // the mark, CR LF
static_assert(kLogTailRoom < kLogLineRoom, "a refusal line has room for its fields");

struct LogLine {
    char text[kLogLineRoom];
    size_t len = 0;
    bool cut = false;   // a field was cut: nothing more is added
};

// Appends the `n` bytes of one field's unit (a character, or an escape) whole,
// or, when it would pass the room left for fields, marks the line cut.
bool put_unit(LogLine* line, const char* unit, size_t n) {
    if (line->cut) return false;
    if (line->len + n > kLogLineRoom - kLogTailRoom) {
        memcpy(line->text + line->len, kCutMark, sizeof kCutMark - 1);
        line->len += sizeof kCutMark - 1;
        line->cut = true;
        return false;
    }
    memcpy(line->text + line->len, unit, n);
    line->len += n;
    return true;
}

size_t utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// How a field's bytes are written: the key as in file names, the path with
// control bytes as \xNN; a UTF-8 character is never split by a cut.
enum class FieldForm { plain, key, path };

void put_field(LogLine* line, const char* text, FieldForm form, bool last = false) {
    static const char kHex[] = "0123456789abcdef";
    static const char kUpperHex[] = "0123456789ABCDEF";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        char unit[4];
        size_t n = 1;
        if (form == FieldForm::path && (*p < 0x20 || *p == 0x7f)) {
            unit[0] = '\\';
            unit[1] = 'x';
            unit[2] = kHex[*p >> 4];
            unit[3] = kHex[*p & 15];
            n = 4;
        } else if (form == FieldForm::key && key_byte_is_escaped(*p)) {
            unit[0] = '%';
            unit[1] = kUpperHex[*p >> 4];
            unit[2] = kUpperHex[*p & 15];
            n = 3;
        } else {
            n = utf8_sequence_length(*p);
            size_t have = 1;
            while (have < n && (p[have] & 0xC0) == 0x80) ++have;
            n = have;   // a broken sequence goes byte by byte
            memcpy(unit, p, n);
            p += n - 1;
        }
        ++p;
        if (!put_unit(line, unit, n)) return;
    }
    if (!last) (void)put_unit(line, "\t", 1);
}

void put_number(LogLine* line, int64_t value) {
    char digits[kNumberRoom + 1];
    bool negative = value < 0;
    uint64_t magnitude = negative ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    digits[0] = '-';
    format_u32(magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(magnitude), 1, digits + 1);
    put_field(line, negative ? digits : digits + 1, FieldForm::plain);
}

// One line of the day's refusal log, appended in one write while the key's
// lock is held. A log that can't be written is let go: the refusal stands.
void log_refusal(const char* stats_dir, const char* usage_key, const LocalDate& now, uint32_t request_kb,
                 int64_t day_total, int32_t daily_limit_kb, Denial denial, const char* download_path) {
    char year[kNumberRoom], month[kNumberRoom], day[kNumberRoom], hour[kNumberRoom], minute[kNumberRoom],
        second[kNumberRoom];
    format_u32(static_cast<uint32_t>(now.year), 4, year);
    format_u32(static_cast<uint32_t>(now.month), 2, month);
    format_u32(static_cast<uint32_t>(now.day), 2, day);
    format_u32(static_cast<uint32_t>(now.hour), 2, hour);
    format_u32(static_cast<uint32_t>(now.minute), 2, minute);
    format_u32(static_cast<uint32_t>(now.second), 2, second);
    char path[kPathRoom], stamp[32];
    if (!join_path(path, {stats_dir, "\\", kRefusalLogPrefix, year, "-", month, "-", day, kRefusalLogSuffix}))
        return;
    (void)join_text(stamp, sizeof stamp, {year, "-", month, "-", day, " ", hour, ":", minute, ":", second});
    LogLine line;
    put_field(&line, stamp, FieldForm::plain);
    put_field(&line, usage_key, FieldForm::key);
    put_number(&line, request_kb);
    put_number(&line, day_total);
    put_number(&line, daily_limit_kb);
    put_field(&line, denial == Denial::group ? "group" : "per-ip", FieldForm::plain);
    put_field(&line, download_path, FieldForm::path, true);
    line.text[line.len++] = '\r';
    line.text[line.len++] = '\n';
    (void)os_append(path, line.text, line.len);
}

}  // namespace

void make_temp_path(const char* stats_dir, uint32_t slot, bool locked, char* out) {
    char id[10];
    if (locked) {
        format_hex(slot, 5, id);
    } else {
        id[0] = 'p';
        format_hex(os_process_id(), 1, id + 1);
    }
    (void)join_path(out, {stats_dir, "\\", kTempPrefix, id, ".tmp"});   // empty: nothing is written
}

uint32_t lock_slot(const char* usage_key) {
    // Two keys that share a file share a slot: the key is folded as the file
    // system folds names. One that can't be folded (not UTF-8, too long for
    // any file) is taken as it is.
    char folded[kPathRoom];
    const char* text = os_fold_name(usage_key, folded, sizeof folded) ? folded : usage_key;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char* p = text; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    return hash % kLockSlots;
}

bool encode_key(const char* key, char* out, size_t room) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t len = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
        bool escape = key_byte_is_escaped(*p);
        size_t need = escape ? 3 : 1;
        if (room == 0 || need >= room - len) {
            if (room != 0) out[0] = '\0';
            return false;
        }
        if (escape) {
            out[len++] = '%';
            out[len++] = kHex[*p >> 4];
            out[len++] = kHex[*p & 15];
        } else {
            out[len++] = static_cast<char>(*p);
        }
    }
    if (room == 0) return false;
    out[len] = '\0';
    return true;
}

bool make_stats_name(const char* usage_key, const LocalDate& date, char* out) {
    char key[kPathRoom];
    if (!encode_key(usage_key, key, sizeof key)) {
        out[0] = '\0';
        return false;
    }
    char year[kNumberRoom], month[kNumberRoom], day[kNumberRoom];
    format_u32(static_cast<uint32_t>(date.year), 4, year);
    format_u32(static_cast<uint32_t>(date.month), 2, month);
    format_u32(static_cast<uint32_t>(date.day), 2, day);
    if (!join_path(out, {"IPS-", key, "-", year, "-", month, "-", day, ".ini"})) return false;
    // One entry's name is limited on its own: 255 bytes on POSIX.
    if (os_name_units(out) <= kNameUnits) return true;
    out[0] = '\0';
    return false;
}

bool make_stats_path(const char* current_dir, const char* usage_key, const LocalDate& date,
                     char* out) {
    char name[kPathRoom];
    if (!make_stats_name(usage_key, date, name)) {
        out[0] = '\0';
        return false;
    }
    return join_path(out, {current_dir, "\\Daily_IP_Stat\\", name});
}

Denial account_request(const char* current_dir, const char* stats_dir, const char* usage_key,
                       uint32_t request_kb, int32_t daily_limit_kb, const char* scope_letter,
                       const RecordOptions& options) {
    // A folder that can't be created shows up below as file operations that fail.
    if (!path_is_dir(true, stats_dir)) (void)os_create_directory(stats_dir);

    // Taken before today's file is looked for, so two first requests of the
    // day don't both start from zero. Without it the run goes on unlocked.
    char lock_path[kPathRoom];
    uint32_t slot = lock_slot(usage_key);
    OsFile lock = kNoFile;
    // An unformed folder path is empty, and the lock must not land in the root.
    if (stats_dir[0] != '\0' && join_path(lock_path, {stats_dir, "\\", kLockFileName}))
        lock = os_lock_slot(lock_path, slot, kLockWaitMs, true);

    LocalDate today;
    os_local_date(&today);
    char stats_path[kPathRoom], temp_path[kPathRoom];
    // A path that does not fit stays empty: no file is read and none is written,
    // so the request is judged as the day's first and not recorded.
    (void)make_stats_path(current_dir, usage_key, today, stats_path);
    make_temp_path(stats_dir, slot, lock != kNoFile, temp_path);
    int64_t day_total = 0;
    Denial denial = judge_and_record(stats_path, temp_path, request_kb, daily_limit_kb,
                                     scope_letter, options.flush, &day_total);
    // A killed run's temporary goes with the slot's next run, whatever it decides.
    if (denial != Denial::none && lock != kNoFile) (void)os_delete_file(temp_path);
    if (denial != Denial::none && options.log_refusals && stats_dir[0] != '\0')
        log_refusal(stats_dir, usage_key, today, request_kb, day_total, daily_limit_kb, denial,
                    options.download_path);

    if (lock != kNoFile) os_unlock_slot(lock, slot);
    return denial;
}
