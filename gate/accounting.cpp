#include "gate/accounting.h"

#include <cstring>

#include "gate/calendar.h"
#include "gate/layout.h"
#include "gate/store_files.h"
#include "gate/text.h"
#include "platform/winops.h"

namespace {

Denial denial_for_scope(const char* scope_letter) {
    if (equals_nocase(scope_letter, "i")) return Denial::per_ip;
    if (equals_nocase(scope_letter, "g")) return Denial::group;
    return Denial::per_ip;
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
            n = encode_key_byte(*p, unit);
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

// Ends `line` and appends it to `path` in one write. A log that can't be
// written is let go: the decision stands.
void append_line(const char* stats_dir, const char* path, LogLine* line) {
    // With the totals in a database the folder may not exist yet: the logs make it.
    (void)os_create_directory(stats_dir);
    line->text[line->len++] = '\r';
    line->text[line->len++] = '\n';
    (void)os_append(path, line->text, line->len);
}

// What every line of the gate's logs starts with: the time, the key as in
// file names, the KiB asked for.
void start_line(LogLine* line, const LocalTime& now, const char* usage_key, uint32_t request_kb) {
    char stamp[kStampRoom];
    format_stamp(now.year, now.month, now.day, now.hour, now.minute, now.second, stamp);
    put_field(line, stamp, FieldForm::plain);
    put_field(line, usage_key, FieldForm::key);
    put_number(line, request_kb);
}

// One line of the day's refusal log.
void log_refusal(const char* stats_dir, const char* usage_key, const LocalTime& now, uint32_t request_kb,
                 int64_t day_total, int32_t daily_limit_kb, Denial denial, const char* download_path) {
    char path[kPathRoom];
    if (!make_refusal_log_path(stats_dir, {now.year, now.month, now.day}, path)) return;
    LogLine line;
    start_line(&line, now, usage_key, request_kb);
    put_number(&line, day_total);
    put_number(&line, daily_limit_kb);
    put_field(&line, denial == Denial::group ? "group" : "per-ip", FieldForm::plain);
    put_field(&line, download_path, FieldForm::path, true);
    append_line(stats_dir, path, &line);
}

// The store's part and the local fallback's lock wait, together, within
// which a run that falls back ends its accounting: its start and end fit in
// what is left of its 3 s.
constexpr uint64_t kFallbackBoundMs = 2700;

const char* fallback_name(StoreFallback fallback) {
    return fallback == StoreFallback::refuse ? "refuse" : fallback == StoreFallback::allow ? "allow" : "local";
}

// One line of the day's store log: the database could not be used, and
// the run took `taken` (a fallback's name, or kCountedUnconfirmed).
void log_store_failure(const char* stats_dir, const char* usage_key, const LocalTime& now, uint32_t request_kb,
                       const char* taken, const StoreFailure& failure) {
    char path[kPathRoom];
    if (!make_store_log_path(stats_dir, {now.year, now.month, now.day}, path)) return;
    LogLine line;
    start_line(&line, now, usage_key, request_kb);
    put_field(&line, taken, FieldForm::plain);
    put_field(&line, failure.sqlstate[0] ? failure.sqlstate : "-", FieldForm::plain);
    put_field(&line, failure.message, FieldForm::path, true);
    append_line(stats_dir, path, &line);
}

// The answer of the chosen store, or of its fallback when it can't be used.
// The fallback's wait for the key's lock gets only what is left of the
// run's bound after the database's part.
DayAnswer ask_stores(const StoreChoice& stores, const DayRequest& request, const char* stats_dir, const LocalTime& now) {
    DayAnswer first = {fits_limit(0, request.request_kib, request.limit_kib), false, 0, false};   // the day's first
    if (!stores.primary) return first;
    uint64_t start = os_monotonic_ms();
    DayAnswer answer = first;
    StoreFailure failure{};
    if (stores.primary->check_and_add(*stores.primary, request, &answer, &failure)) {
        if (answer.unconfirmed && stats_dir)
            log_store_failure(stats_dir, request.usage_key, now, request.request_kib, kCountedUnconfirmed, failure);
        return answer;
    }
    if (stats_dir) log_store_failure(stats_dir, request.usage_key, now, request.request_kib, fallback_name(stores.fallback), failure);
    switch (stores.fallback) {
        case StoreFallback::refuse: return {false, false, 0, false};
        case StoreFallback::allow: return {true, false, 0, false};
        case StoreFallback::local: break;
    }
    uint64_t spent = os_monotonic_ms() - start;
    DayRequest local = request;
    local.lock_wait_ms = spent >= kFallbackBoundMs ? 0 : static_cast<uint32_t>(kFallbackBoundMs - spent);
    if (local.lock_wait_ms > request.lock_wait_ms) local.lock_wait_ms = request.lock_wait_ms;
    answer = first;
    if (stores.local && !stores.local->check_and_add(*stores.local, local, &answer, &failure)) return first;
    return answer;
}

}  // namespace

Denial account_request(const StoreChoice& stores, const char* stats_dir, const char* usage_key, uint32_t request_kb,
                       int32_t daily_limit_kb, const char* scope_letter, const RecordOptions& options) {
    LocalTime now;
    os_local_time(&now);
    const DayRequest request = {usage_key, {now.year, now.month, now.day}, request_kb, daily_limit_kb, kLockWaitMs};
    DayAnswer answer = ask_stores(stores, request, stats_dir, now);
    if (answer.allowed) return Denial::none;
    // Only a key that has a total today can be told it is the group's limit.
    Denial denial = answer.had_total ? denial_for_scope(scope_letter) : Denial::per_ip;
    if (options.log_refusals && stats_dir)
        log_refusal(stats_dir, usage_key, now, request_kb, answer.total_kib, daily_limit_kb, denial,
                    options.download_path);
    return denial;
}
