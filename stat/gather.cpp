#include "stat/gather.h"

#include <algorithm>
#include <cstring>

#include "core/day_log.h"
#include "core/ini_file.h"
#include "core/layout.h"
#include "core/text.h"
#include "core/vocabulary.h"
#include "platform/winops.h"
#include "stat/names.h"

std::string_view NameArena::keep(std::string_view name) {
    if (name.size() >= kChunk) return {};
    // `used` starts at kChunk, so the first call opens a chunk. With 65530 bytes used, a 5-byte
    // name and its NUL end exactly at 65536 and fit; a 6-byte name opens a new chunk and the old
    // tail stays unused. Earlier views stay valid, since growing the vector moves the chunk
    // pointers, not their bytes.
    if (used + name.size() + 1 > kChunk) {
        chunks.emplace_back(new char[kChunk]);
        used = 0;
    }
    char* at = chunks.back().get() + used;
    memcpy(at, name.data(), name.size());
    at[name.size()] = '\0';
    used += name.size() + 1;
    return std::string_view(at, name.size());
}

int64_t DayRefusals::of(const char* key) const {
    if (!exists) return -1;
    auto it = per_key.find(std::string_view(key));
    return it == per_key.end() ? 0 : it->second;
}

RefusalKinds DayRefusals::kinds_of(const char* key) const {
    auto it = kinds.find(std::string_view(key));
    return it == kinds.end() ? 0 : it->second;
}

ReadResult read_whole(const std::string& path, std::string* bytes) {
    bytes->assign(4096, '\0');
    size_t len = 0;
    ReadResult r = os_read_file(path.c_str(), &(*bytes)[0], bytes->size(), &len);
    if (r == ReadResult::too_large) {
        bytes->assign(len, '\0');
        r = os_read_file(path.c_str(), &(*bytes)[0], bytes->size(), &len);
    }
    bytes->resize(r == ReadResult::ok ? len : 0);
    return r;
}

bool read_refusals(const std::string& stats_dir, long day, DayRefusals* out, std::string* error) {
    *out = DayRefusals{};
    std::string path = refusal_log_path_of(stats_dir, day), text;
    ReadResult read = read_whole(path, &text);
    if (read == ReadResult::absent) return true;
    if (read != ReadResult::ok) {
        *error = "can't read " + shown(path);
        return false;
    }
    out->exists = true;
    LogField fields[kMostLogFields];
    size_t count = 0;
    for (size_t at = 0; next_log_line(text.data(), text.size(), &at, fields, &count);) {
        std::string key;
        if (count > kRefusalKey + 1 && decode_key(std::string(fields[kRefusalKey].text, fields[kRefusalKey].len), &key)) {
            ++out->per_key[key];
            ++out->total;
            RefusedBy by = count > kRefusalKind
                               ? refused_by_kind(fields[kRefusalKind].text, fields[kRefusalKind].len)
                               : RefusedBy::none;
            if (by != RefusedBy::none) out->kinds[key] |= kind_bit(by);
            if (count > kRefusalKind) ++out->by_kind[std::string(fields[kRefusalKind].text, fields[kRefusalKind].len)];
        }
    }
    return true;
}

bool read_store_log(const std::string& stats_dir, long day, StoreLogDay* out) {
    *out = StoreLogDay{};
    char path[kPathRoom];
    std::string log;
    if (!make_store_log_path(stats_dir.c_str(), civil_from_days(day), path) || read_whole(path, &log) != ReadResult::ok)
        return false;
    out->path = path;
    LogField fields[kMostLogFields];
    size_t count = 0;
    // A field of the line, and the KiB it names (0 where it has none).
    auto field = [&](size_t i) { return i < count ? std::string(fields[i].text, fields[i].len) : std::string(); };
    auto kib = [&] { return read_decimal64(field(kStoreKib).c_str()); };
    for (size_t at = 0; next_log_line(log.data(), log.size(), &at, fields, &count);) {
        if (count == 1 && fields[0].len == 0) continue;   // an empty line
        std::string taken = field(kStoreTaken);
        if (taken == kMergedTaken) {
            ++out->merges;
            out->merged_kib = add_saturating(out->merged_kib, kib());
            out->last_merged.assign(fields[kStoreStamp].text, fields[kStoreStamp].len);
            out->undecided_here_kib.clear();   // that merge left them out already
            out->refused_here.clear();         // and carried these
            out->local_since_merge = 0;
            continue;
        }
        ++out->taken[taken];
        bool counted = taken == kCountedUnconfirmed;
        TakenWord word{};
        bool named = taken_named(taken.data(), taken.size(), &word);
        bool undecided = named && word.undecided;
        std::string key;
        bool keyed = count > kStoreKib && decode_key(field(kStoreKey), &key);
        if (keyed && undecided && word.counted_here())
            out->undecided_here_kib[key] = add_saturating(out->undecided_here_kib[key], kib());
        if (keyed && named && word.refused_here()) ++out->refused_here[key];
        if (named && word.fallback == StoreFallback::local) ++out->local_since_merge;
        bool uncounted = taken == kRefusalUncounted;
        ++(counted ? out->unconfirmed : undecided ? out->undecided : uncounted ? out->refusals_uncounted : out->fell_back);
        std::vector<std::string>& last = counted     ? out->last_unconfirmed
                                         : undecided ? out->last_undecided
                                         : uncounted ? out->last_refusal_uncounted
                                                     : out->last_fell_back;
        last.assign(kStoreFields, "");
        for (size_t i = 0; i < kStoreFields && i < count; ++i) last[i].assign(fields[i].text, fields[i].len);
    }
    return true;
}

size_t local_totals_of_day(const TotalsStore& local, long day) {
    TotalsReader reader{[](void* context, const StoredTotal&) { ++*static_cast<size_t*>(context); }, nullptr, nullptr, 0, 0, nullptr, false};
    size_t count = 0;
    reader.context = &count;
    StoreFailure failure{};
    // Files that can't be read hold no total of the day as far as a warning goes.
    if (!local.ops || !local.ops->read_totals(local, nullptr, day, day, &reader, &failure)) return 0;
    return count;
}

FallbackState fallback_state(const StoreLogDay& log, size_t local_totals) {
    if (!log.fell_back && !log.undecided) return FallbackState::none;
    // A merge tells the day's log; a fallback after it counts anew.
    return log.merges && local_totals == 0 ? FallbackState::merged : FallbackState::pending;
}

void count_total(const ViewSpan& span, const std::string& key, long day, int64_t kib, const LimitOf& limit_of,
                 FolderView* out) {
    bool in_days = span.want_days && day >= span.first_day && day <= span.last_day;
    bool in_keys = span.want_keys && day == span.key_day;
    if (day >= span.windows_from() && day <= span.windows_to()) {
        std::array<int64_t, kWindowCount>& sums = out->window_kib[key];
        for (int w = 0; w < kWindowCount; ++w)
            if (day >= span.window_first[w] && day <= span.window_last[w]) sums[w] = add_saturating(sums[w], kib);
    }
    if (!in_days && !in_keys) return;
    if (in_keys) out->keys.push_back({out->key_texts.keep(key).data(), kib});
    if (in_days) {
        int64_t limit = limit_of(key.c_str());
        DayRow& row = out->days[static_cast<size_t>(span.last_day - day)];
        ++row.keys;
        row.total_kib = add_saturating(row.total_kib, kib);
        if (limit > 0 && kib >= limit) ++row.at_limit;
    }
}

int64_t FolderView::window_kib_of(const char* key, Window w) const {
    auto it = window_kib.find(key);
    return it == window_kib.end() ? 0 : it->second[w];
}

void start_view(const ViewSpan& span, FolderView* out) {
    *out = FolderView{};
    if (!span.want_days) return;
    for (long d = span.last_day; d >= span.first_day; --d) out->days.push_back({d, 0, 0, 0, -1});
}

bool refusals_of_day(const std::string& stats_dir, const FarmRefusals* farm, long day, bool with_kinds,
                     DayRefusals* out, std::string* error) {
    if (!farm) return read_refusals(stats_dir, day, out, error);
    auto it = farm->find(day);
    *out = it == farm->end() ? DayRefusals{} : it->second;
    // Set even for a day the farm has no entry for, so finish_view writes a zero there instead of
    // leaving the row as it was.
    out->exists = true;
    if (!with_kinds) return true;
    // This server's log, for the kinds alone: one that can't be read costs
    // the kinds, never the farm's counts.
    DayRefusals own;
    std::string ignored;
    (void)read_refusals(stats_dir, day, &own, &ignored);
    out->kinds = std::move(own.kinds);
    return true;
}

bool finish_view(const std::string& stats_dir, const FarmRefusals* farm, const ViewSpan& span, FolderView* out,
                 std::string* error) {
    out->farm_refusals = farm != nullptr;
    for (DayRow& row : out->days) {
        DayRefusals refusals;
        if (!refusals_of_day(stats_dir, farm, row.day, false, &refusals, error)) return false;
        if (refusals.exists) row.refused = refusals.total;
    }
    if (!span.want_keys) return true;
    DayRefusals& refusals = out->key_day_refusals;
    if (!refusals_of_day(stats_dir, farm, span.key_day, true, &refusals, error)) return false;
    // Refused on the day's first request: no total, but a key all the same.
    if (!refusals.per_key.empty()) {
        auto by_key = [](const KeyRow& a, const KeyRow& b) { return strcmp(a.key, b.key) < 0; };
        std::sort(out->keys.begin(), out->keys.end(), by_key);
        size_t counted = out->keys.size();
        for (const auto& entry : refusals.per_key) {
            KeyRow refused{entry.first.c_str(), 0};
            if (!std::binary_search(out->keys.begin(), out->keys.begin() + static_cast<long>(counted), refused, by_key))
                out->keys.push_back(refused);
        }
    }
    // A merge, whose time no order of the rows as they came can lengthen
    // (the table gives them in its own order, which std::sort's pivots can
    // meet badly); the order is total, so the result is the same.
    std::stable_sort(out->keys.begin(), out->keys.end(), [](const KeyRow& a, const KeyRow& b) {
        return a.kib != b.kib ? a.kib > b.kib : strcmp(a.key, b.key) < 0;
    });
    return true;
}

void add_history_refusals(const DayRefusals& refusals, const std::string& key, HistoryRow* row) {
    // Without a log the row keeps what it had; a log that doesn't name the key gives 0.
    if (!refusals.exists) return;
    auto it = refusals.per_key.find(key);
    row->refused = it == refusals.per_key.end() ? 0 : it->second;
    row->refused_by = refusals.kinds_of(key.c_str());
}
