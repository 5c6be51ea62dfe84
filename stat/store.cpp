#include "stat/store.h"
#include "stat/cells.h"

#include <algorithm>
#include <map>

#include "core/vocabulary.h"

#include "platform/winops.h"
#include "stat/dates.h"
#include "stat/names.h"
#include "stat/output.h"
#include "stat/prune.h"

namespace {


// What --reset says of `key`: that it has no total in the span, or that
// its KiB go (or with `dry_run` would go) to 0.
std::string reset_report(const std::string& raw_key, const ResetSpan& span, const ResetAnswer& answer, bool dry_run) {
    const std::string key = printable(raw_key);   // never a control byte raw to the terminal
    if (!answer.had_total()) return "nothing to reset: " + key + " has no total " + span.name + "\n";
    std::string days = span.window ? " (" + std::to_string(answer.days) + (answer.days == 1 ? " day)" : " days)") : "";
    return (dry_run ? "would reset " : "reset ") + key + ": " + std::to_string(answer.kib) + " KiB " + span.name + days +
           " -> 0\n";
}

// The days' KiB of one key, by day.
using KeyDays = std::map<long, int64_t>;
bool read_key_days(const Stores& store, const std::string& key, long first_day, long last_day, KeyDays* out,
                   std::string* error) {
    TotalsReader reader{[](void* context, const StoredTotal& t) { (*static_cast<KeyDays*>(context))[t.day] = t.kib; },
                        nullptr, out, 0, 0, nullptr, false};
    StoreFailure failure{};
    if (!store.chosen.ops->read_totals(store.chosen, key.c_str(), first_day, last_day, &reader, &failure))
        return *error = store_error(failure), false;
    return true;
}

int64_t sum_of_days(const KeyDays& days, DaySpan span) {
    int64_t sum = 0;
    for (auto it = days.lower_bound(span.first_day); it != days.end() && it->first <= span.last_day; ++it)
        sum = add_saturating(sum, it->second);
    return sum;
}

// After a reset, each window with a limit that would still refuse the key
// a download its day allows, named with the option that frees it.
std::string windows_still_refusing(const std::string& key, const ResetSpan& span, const SettingsLimits& limits,
                                   KeyDays days, long today_day) {
    int64_t day_limit = limits.day_limit_of(key.c_str());
    if (day_limit == kUnlimitedKib) return "";
    for (long d = span.first_day; d <= span.last_day; ++d) days.erase(d);
    int64_t day_left = std::max<int64_t>(0, day_limit - sum_of_days(days, {today_day, today_day}));
    std::string out;
    for (Window w : {kWeek, kMonth}) {
        int64_t limit = limits.window_limit_of(key.c_str(), w);
        if (limit == kUnlimitedKib || (span.window && span.which == w)) continue;
        int64_t held = sum_of_days(days, window_span(w, today_day));
        int64_t left = held >= limit ? 0 : limit - held;
        if (left >= day_left) continue;
        const std::string shown_key = printable(key);
        out += std::string("the ") + window_noun(w) + " still holds " + std::to_string(held) + " KiB of " + shown_key +
               "'s " + window_adjective(w) + " limit of " + std::to_string(limit) + " KiB: it refuses what passes " +
               std::to_string(left) + " KiB, though the day allows " + std::to_string(day_left) +
               " (IpDailyStat --reset " + shown_key + " --" + window_noun(w) + " frees it)\n";
    }
    return out;
}

// The store --store names, or --create-table's table; null: the settings'.
const char* store_word_of(const Options& opt) {
    if (opt.create_table) return "odbc";
    return opt.store.empty() ? nullptr : opt.store.c_str();
}

// A key's count of refusals of a day, as the store keeps the farm's.
void add_farm_refusal(FarmRefusals* farm, const StoredTotal& t) {
    DayRefusals& day = (*farm)[t.day];
    day.per_key[std::string(t.key, t.key_len)] += t.kib;
    day.total += t.kib;
}

// A view's rows as the store gives them.
struct ViewReading {
    const ViewSpan* span;
    const LimitOf* limit_of;
    FolderView* view;
    std::string key;
    FarmRefusals farm;
};

}  // namespace

void stat_store_for_check(const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                          Stores* out) {
    open_stores({&settings, stats_dir.c_str(), nullptr, false, link}, out);
}

bool open_stat_store(const Options& opt, const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                     Stores* out, std::string* error) {
    open_stores({&settings, stats_dir.c_str(), store_word_of(opt), false, link}, out);
    return connect_stores(out, error);
}

std::string store_source(const Stores& store) {
    char line[kStoreLineRoom];
    store.chosen.ops->describe(store.chosen, line, sizeof line);
    return line;
}

bool store_view(const Stores& store, const ViewSpan& span, const LimitOf& limit_of, FolderView* out,
                std::string* error) {
    start_view(span, out);
    ViewReading reading{&span, &limit_of, out, {}, {}};
    TotalsReader reader{
        [](void* context, const StoredTotal& t) {
            auto* r = static_cast<ViewReading*>(context);
            r->key.assign(t.key, t.key_len);
            count_total(*r->span, r->key, t.day, t.kib, *r->limit_of, r->view);
        },
        [](void* context, size_t rows) {
            // A day of many keys: their rows in one piece, never grown twice over.
            auto* r = static_cast<ViewReading*>(context);
            if (r->span->want_keys && r->span->earliest() == r->span->latest() && rows < (size_t{1} << 26))
                r->view->keys.reserve(rows);
        },
        &reading, 0, 0,
        [](void* context, const StoredTotal& t) { add_farm_refusal(&static_cast<ViewReading*>(context)->farm, t); },
        false};
    StoreFailure failure{};
    if (!store.chosen.ops->read_totals(store.chosen, nullptr, span.earliest(), span.latest(), &reader, &failure))
        return *error = store_error(failure), false;
    out->notes.skipped = reader.skipped;
    out->notes.temporaries = reader.temporaries;
    // Where the store keeps no farm's refusals, each server's log holds its own.
    return finish_view(store.stats_dir, reader.refusals_read ? &reading.farm : nullptr, span, out, error);
}

bool store_history(const Stores& store, const std::string& key, long last_day, int count, const ViewWindows& windows,
                   std::vector<HistoryRow>* out, bool* farm_refusals, std::string* error) {
    out->clear();
    for (int i = 0; i < count; ++i) out->push_back({last_day - i, false, 0, -1});
    long first_day = last_day - count + 1;
    // The windows of the oldest day shown begin before it, and those of the
    // newest end after it: each row's window sums every day of it, as the
    // gate does.
    long from = first_day, to = last_day;
    for (Window w : {kWeek, kMonth})
        if (windows.shown[w]) {
            from = std::min(from, window_span(w, first_day).first_day);
            to = std::max(to, window_span(w, last_day).last_day);
        }
    struct Days {
        std::vector<HistoryRow>* rows;
        long last_day;
        KeyDays kib;   // every day read, for the windows
        FarmRefusals farm;
    } days{out, last_day, {}, {}};
    TotalsReader reader{[](void* context, const StoredTotal& t) {
                            auto* d = static_cast<Days*>(context);
                            d->kib[t.day] = t.kib;
                            if (t.day > d->last_day || d->last_day - t.day >= static_cast<long>(d->rows->size())) return;
                            HistoryRow& row = (*d->rows)[static_cast<size_t>(d->last_day - t.day)];
                            row.counted = true;
                            row.kib = t.kib;
                        },
                        nullptr, &days, 0, 0,
                        [](void* context, const StoredTotal& t) { add_farm_refusal(&static_cast<Days*>(context)->farm, t); },
                        false};
    StoreFailure failure{};
    if (!store.chosen.ops->read_totals(store.chosen, key.c_str(), from, to, &reader, &failure))
        return *error = store_error(failure), false;
    for (HistoryRow& row : *out)
        for (Window w : {kWeek, kMonth})
            if (windows.shown[w])
                row.window_kib[w] = sum_of_days(days.kib, window_span(w, row.day));
    *farm_refusals = reader.refusals_read;   // where not, each server's log holds its own
    const FarmRefusals* farm = reader.refusals_read ? &days.farm : nullptr;
    for (HistoryRow& row : *out) {
        DayRefusals refusals;
        if (!refusals_of_day(store.stats_dir, farm, row.day, true, &refusals, error)) return false;
        add_history_refusals(refusals, key, &row);
    }
    return true;
}

ResetSpan reset_span_of(const Options& opt, long day) {
    for (Window w : {kWeek, kMonth}) {
        if (!(w == kWeek ? opt.reset_week : opt.reset_month)) continue;
        DaySpan span = window_span(w, day);
        return {w == kWeek ? "this week" : "this month", span.first_day, span.last_day, true, w};
    }
    return {"today", day, day, false, kWeek};
}

int store_reset(const Stores& store, const Options& opt, const SettingsLimits& limits) {
    const std::string& key = opt.reset;
    long day = today();
    ResetSpan span = reset_span_of(opt, day);
    // The windows' days before the reset, for what they still hold after it.
    long from = std::min({span.first_day, window_span(kWeek, day).first_day, window_span(kMonth, day).first_day});
    long to = std::max({span.last_day, window_span(kWeek, day).last_day, window_span(kMonth, day).last_day});
    KeyDays days;
    std::string error;
    if (limits.windows.any() && !read_key_days(store, key, from, to, &days, &error)) return fail(error);
    ResetAnswer answer{};
    StoreFailure failure{};
    if (!store.chosen.ops->reset_total(store.chosen, key.c_str(), span.first_day, span.last_day, opt.dry_run, &answer,
                                       &failure))
        return fail(store_error(failure));
    Out out;
    out.line(reset_report(key, span, answer, opt.dry_run));
    if (limits.windows.any()) out.line(windows_still_refusing(key, span, limits, days, day));
    out.flush();
    return 0;
}

namespace {

// A prune's report, printed as it goes, and what the folder holds besides
// totals, collected from the files' own listing.
struct PruneRun {
    // Both reporter callbacks get this one object as their context, so it must outlive each prune
    // that uses the reporter.
    Out out;
    PruneOthers others;
};

}  // namespace

int store_prune(const Stores& store, long older_than, bool dry_run, long needed_from, const char* window) {
    long oldest_kept = oldest_kept_day(today(), older_than);
    PruneRun run{{}, {store.stats_dir, oldest_kept, {}}};
    if (needed_from < oldest_kept) {
        oldest_kept = needed_from;
        run.others.oldest_kept = needed_from;
        run.out.line("the days from " + format_day(needed_from) + " stay: the " + window +
                     "'s limit still sums them\n");
    }
    PruneReporter reporter{[](void* context, std::string_view text, bool failed) {
                               auto* r = static_cast<PruneRun*>(context);
                               if (!failed) return r->out.line_of(text);
                               r->out.flush();
                               (void)fail(std::string(text));
                           },
                           [](void* context, const char* name, bool is_dir) {
                               static_cast<PruneRun*>(context)->others.collect(name, is_dir);
                           },
                           &run, 0, 0};
    StoreFailure failure{};
    if (!store.chosen.ops->prune_totals(store.chosen, oldest_kept, dry_run, &reporter, &failure))
        return run.out.flush(), fail(store_error(failure));
    // The table's rows told, this server's own fallback totals and old logs
    // follow, when it has a folder of them.
    if (store.can.farm_counts) {
        if (os_entry_kind(store.stats_dir, nullptr) != EntryKind::directory) return run.out.flush(), 0;
        if (!store.local.ops->prune_totals(store.local, oldest_kept, dry_run, &reporter, &failure))
            return run.out.flush(), fail(store_error(failure));
    }
    prune_others(&run.others, dry_run, &reporter);
    run.out.line(std::to_string(reporter.files) + (reporter.files == 1 ? " file " : " files ") +
                 (dry_run ? "would be removed" : "removed") + "\n");
    run.out.flush();
    return reporter.failures ? 1 : 0;
}

int store_create(const Stores& store) {
    char line[kStoreLineRoom];
    StoreCreate outcome = store.chosen.ops->create(store.chosen, line);
    if (outcome != StoreCreate::created && outcome != StoreCreate::exists) return fail(line);
    Out out;
    out.line(std::string(line) + "\n");
    out.flush();
    return 0;
}
