#include "core/day_log.h"

#include <cstring>

#include "core/calendar.h"
#include "core/layout.h"
#include "core/text.h"
#include "core/utf16.h"

namespace {

// The mark of a cut field and the line end are reserved, so a field too long
// for what is left is cut and marked, never dropped, and the line never
// passes its room.
constexpr size_t kLogTailRoom = sizeof kCutMark - 1 + 2;   // the mark, CR LF
static_assert(kLogTailRoom < kLogLineRoom, "a log line has room for its fields");

// A line being written into its caller's buffer of kLogLineRoom bytes.
struct LogLine {
    char* text;
    size_t len = 0;
    bool cut = false;   // a field was cut: nothing more is added
    explicit LogLine(char* out) : text(out) {}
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

// How a field's bytes are written: the key as in file names, the path with
// control bytes as \xNN; a UTF-8 character is never split by a cut.
enum class FieldForm { plain, key, path };

void put_field(LogLine* line, const char* text, FieldForm form, bool last = false) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        char unit[4];
        size_t n = 1;
        if (form == FieldForm::path && (*p < 0x20 || *p == 0x7f)) {
            put_hex_escape(*p, kLowerHexDigits, unit);
            n = 4;
        } else if (form == FieldForm::key && key_byte_is_escaped(*p)) {
            n = encode_key_byte(*p, unit);
        } else {
            // The terminator ends a short sequence: it is no continuation byte.
            n = utf8_char_length(reinterpret_cast<const char*>(p), 4);
            if (n == 0) n = 1;   // a byte that is no character goes alone
            memcpy(unit, p, n);
            p += n - 1;
        }
        ++p;
        if (!put_unit(line, unit, n)) return;
    }
    if (!last) (void)put_unit(line, "\t", 1);
}

void put_number(LogLine* line, int64_t value) {
    char digits[kWideNumberRoom + 1];
    bool negative = value < 0;
    uint64_t magnitude = negative ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    digits[0] = '-';
    format_u64(magnitude, 1, digits + 1);
    put_field(line, negative ? digits : digits + 1, FieldForm::plain);
}

// What every line of the gate's logs starts with: the time, the key as in
// file names, the KiB asked for.
void start_line(LogLine* line, const LocalTime& now, const char* usage_key, int64_t request_kb) {
    char stamp[kStampRoom];
    format_stamp(now.year, now.month, now.day, now.hour, now.minute, now.second, stamp);
    put_field(line, stamp, FieldForm::plain);
    put_field(line, usage_key, FieldForm::key);
    put_number(line, request_kb);
}

size_t end_line(LogLine* line) {
    line->text[line->len++] = '\r';
    line->text[line->len++] = '\n';
    return line->len;
}

// Appends `n` bytes of a line to `path` in `stats_dir`.
void append(const char* stats_dir, const char* path, const char* text, size_t n) {
    // With the totals in a database the folder may not exist yet: the logs make it.
    (void)os_create_directory(stats_dir);
    (void)os_append(path, text, n);
}

}  // namespace

size_t format_refusal_line(const RefusalEntry& e, char* out) {
    LogLine line(out);
    start_line(&line, e.when, e.usage_key, e.request_kb);
    if (e.total_known)
        put_number(&line, e.day_total);
    else
        put_field(&line, "-", FieldForm::plain);
    put_number(&line, e.limit_kib);
    put_field(&line, e.kind, FieldForm::plain);
    put_field(&line, e.download_path, FieldForm::path, true);
    return end_line(&line);
}

size_t format_store_line(const StoreEntry& e, char* out) {
    LogLine line(out);
    start_line(&line, e.when, e.usage_key, e.request_kb);
    put_field(&line, e.taken, FieldForm::plain);
    put_field(&line, e.sqlstate[0] ? e.sqlstate : "-", FieldForm::plain);
    put_field(&line, e.message, FieldForm::path, true);
    return end_line(&line);
}

void append_refusal_line(const char* stats_dir, const RefusalEntry& entry) {
    char path[kPathRoom], text[kLogLineRoom];
    if (!make_refusal_log_path(stats_dir, {entry.when.year, entry.when.month, entry.when.day}, path)) return;
    append(stats_dir, path, text, format_refusal_line(entry, text));
}

void append_store_line(const char* stats_dir, const StoreEntry& entry) {
    char path[kPathRoom], text[kLogLineRoom];
    if (!make_store_log_path(stats_dir, {entry.when.year, entry.when.month, entry.when.day}, path)) return;
    append(stats_dir, path, text, format_store_line(entry, text));
}

void append_to_store_log(const char* stats_dir, const CivilDate& day, const StoreEntry& entry) {
    char path[kPathRoom], text[kLogLineRoom];
    if (!make_store_log_path(stats_dir, day, path) || os_entry_kind(path, nullptr) != EntryKind::file) return;
    append(stats_dir, path, text, format_store_line(entry, text));
}

bool next_log_line(const char* text, size_t len, size_t* at, LogField* fields, size_t* count) {
    *count = 0;
    if (*at >= len) return false;
    const char* start = text + *at;
    const char* nl = static_cast<const char*>(memchr(start, '\n', len - *at));
    size_t n = nl ? static_cast<size_t>(nl - start) : len - *at;
    *at += nl ? n + 1 : n;
    if (n > 0 && start[n - 1] == '\r') --n;
    for (size_t i = 0; i < n || *count == 0;) {
        const char* tab = *count + 1 < kMostLogFields ? static_cast<const char*>(memchr(start + i, '\t', n - i)) : nullptr;
        size_t end = tab ? static_cast<size_t>(tab - start) : n;
        fields[(*count)++] = {start + i, end - i};
        if (!tab) break;
        i = end + 1;
        if (i == n) fields[(*count)++] = {start + n, 0};   // a last field left empty
    }
    return true;
}
