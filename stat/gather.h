// IpDailyStat's views as they gather a store's totals: keeping only what the
// view shows (rows of one day, totals of each day), so memory stays small
// however many totals there are, and the refusals of the local logs. A file
// that can't be read is an error, never a zero.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/winops.h"
#include "stat/views.h"

// The limit of a key (the per-key limits of the settings, or DAILY_KB).
using LimitOf = std::function<int64_t(const char* key)>;

// Keys kept once each, in chunks of one arena, never one allocation each;
// each ends with a NUL after the bytes its view holds.
struct NameArena {
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t used = kChunk;
    static constexpr size_t kChunk = 64 * 1024;
    std::string_view keep(std::string_view name);
};


// The whole of a file's bytes, of any size. False when it can't be read.
ReadResult read_whole(const std::string& path, std::string* bytes);

// Refusals of one day from its log: per key (decoded) and in all. `exists`
// false when the day has no log.
struct DayRefusals {
    bool exists = false;
    int64_t total = 0;
    std::map<std::string, int64_t, std::less<>> per_key;
    // The limits each key's refusals named, where the log says (the
    // table's counts name none).
    std::map<std::string, RefusalKinds, std::less<>> kinds;
    std::map<std::string, int64_t> by_kind;   // the log's count of each kind it names ("per-ip", ...)
    int64_t of(const char* key) const;   // -1 without a log
    RefusalKinds kinds_of(const char* key) const;
};
bool read_refusals(const std::string& stats_dir, long day, DayRefusals* out, std::string* error);

// The farm's refusals of each day of a span, as the table keeps them: a day
// without a row of refusals has none (not "no log").
using FarmRefusals = std::map<long, DayRefusals>;
// The refusals of `day`: the farm's when `farm` is set (with the kinds this
// server's log names, when asked `with_kinds`), else the local log's.
bool refusals_of_day(const std::string& stats_dir, const FarmRefusals* farm, long day, bool with_kinds,
                     DayRefusals* out, std::string* error);

// What the store log of a day says: the runs that found the database
// unusable and took the fallback, those whose commit went unanswered, those
// whose add that decides went unanswered, and the last line of each, field
// by field.
struct StoreLogDay {
    std::string path;
    size_t fell_back = 0;
    size_t unconfirmed = 0;
    // The runs whose add that decides went unanswered, decided by the
    // fallback; the KiB of those the local files counted since the day's
    // last merge, by key (as the server passed it): the table may hold them
    // too.
    size_t undecided = 0;
    std::map<std::string, int64_t> undecided_here_kib;
    // The refusals the local files made since the day's last merge, by key:
    // no farm's count holds them.
    std::map<std::string, int64_t> refused_here;
    // The runs that counted or refused by the local files since the day's
    // last merge: what --merge-local has yet to carry.
    size_t local_since_merge = 0;
    size_t refusals_uncounted = 0;   // refusals the table's count could not take
    std::vector<std::string> last_fell_back, last_unconfirmed, last_undecided, last_refusal_uncounted;
    // The merges that carried the day's fallback totals into the table:
    // how many, their KiB, and when the last was.
    size_t merges = 0;
    int64_t merged_kib = 0;
    std::string last_merged;
    std::map<std::string, size_t> taken;   // the runs' lines by what each took ("local", ..., "counted")
};
// False when the day has no log (or it can't be read).
bool read_store_log(const std::string& stats_dir, long day, StoreLogDay* out);

// How many keys have a total of `day` in the statistics folder: over the
// table, what this server counted alone while the database failed.
size_t local_totals_of_day(const TotalsStore& local, long day);

// What a view over the table, or --check, says of a day's fallbacks.
enum class FallbackState {
    none,      // no run of the day took the fallback
    pending,   // some did, and what they counted is not (all) in the table
    merged,    // some did, and --merge-local has carried every local total since
};
FallbackState fallback_state(const StoreLogDay& log, size_t local_totals);

// What a view gathers: the rows of `key_day` (when `want_keys`) and (when
// `want_days`) a row for each day from `first_day` to `last_day`, newest
// first.
struct FolderView {
    NameArena key_texts;
    std::vector<KeyRow> keys;
    std::vector<DayRow> days;
    FolderNotes notes;
    DayRefusals key_day_refusals;
    bool farm_refusals = false;   // the refusals are the farm's, from the store, not this server's log
    // With windows: each key's KiB of the windows that hold `key_day`, by
    // key: every day of each, later ones too, as the gate sums them.
    std::unordered_map<std::string, std::array<int64_t, kWindowCount>> window_kib;
    int64_t window_kib_of(const char* key, Window w) const;
};
struct ViewSpan {
    long key_day;
    bool want_keys;
    long first_day, last_day;   // the days' rows, where `want_days`
    bool want_days = true;      // false: the keys of `key_day` alone
    // With `want_keys`, the first and last days of the windows that hold
    // `key_day`; kNoWindow and kNoWindowEnd for a window not shown.
    long window_first[kWindowCount] = {kNoWindow, kNoWindow};
    long window_last[kWindowCount] = {kNoWindowEnd, kNoWindowEnd};
    static constexpr long kNoWindow = LONG_MAX;
    static constexpr long kNoWindowEnd = LONG_MIN;
    long windows_from() const { return want_keys ? std::min(window_first[kWeek], window_first[kMonth]) : kNoWindow; }
    long windows_to() const { return want_keys ? std::max(window_last[kWeek], window_last[kMonth]) : kNoWindowEnd; }
    long earliest() const {
        long from = want_days ? std::min(windows_from(), first_day) : windows_from();
        return want_keys && key_day < from ? key_day : from;
    }
    long latest() const {
        long to = want_days ? std::max(windows_to(), last_day) : windows_to();
        return want_keys && key_day > to ? key_day : to;
    }
};

// The steps of a view, whatever keeps the totals: start_view, count_total
// for each key's total of a day, then finish_view for the refusals of the
// local logs and the order of the keys (most KiB first).
void start_view(const ViewSpan& span, FolderView* out);
void count_total(const ViewSpan& span, const std::string& key, long day, int64_t kib, const LimitOf& limit_of,
                 FolderView* out);
bool finish_view(const std::string& stats_dir, const FarmRefusals* farm, const ViewSpan& span, FolderView* out,
                 std::string* error);

// The refusals of `key` on a day of its history.
void add_history_refusals(const DayRefusals& refusals, const std::string& key, HistoryRow* row);
