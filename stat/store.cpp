#include "stat/store.h"

#include "platform/winops.h"
#include "stat/dates.h"
#include "stat/names.h"
#include "stat/output.h"
#include "stat/prune.h"

namespace {

// What --reset says of `key`: that it has no total today, or that its KiB
// go (or with `dry_run` would go) to 0.
std::string reset_report(const std::string& key, bool had_total, int64_t kib, bool dry_run) {
    if (!had_total) return "nothing to reset: " + key + " has no total today\n";
    return (dry_run ? "would reset " : "reset ") + key + ": " + std::to_string(kib) + " KiB today -> 0\n";
}

bool wants_table(const Options* opt, const GateSettings& settings) {
    if (opt && (opt->create_table || opt->store == "odbc")) return true;
    return (!opt || opt->store.empty()) && settings.store == StoreKind::odbc;
}

// A view's rows as the store gives them.
struct ViewReading {
    const ViewSpan* span;
    const LimitOf* limit_of;
    FolderView* view;
    std::string key;
};

}  // namespace

void stat_store_for_check(const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                          StatStore* out) {
    choose_stat_store(settings, stats_dir, link, wants_table(nullptr, settings), out);
}

bool open_stat_store(const Options& opt, const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                     StatStore* out, std::string* error) {
    return open_stat_store(settings, stats_dir, link, wants_table(&opt, settings), out, error);
}

std::string store_source(const StatStore& store) {
    char line[kStoreLineRoom];
    store.totals.ops->describe(store.totals, line, sizeof line);
    return line;
}

namespace {

// The farm's refusals of a span where the store keeps them; `*kept` false
// where it keeps none (each server's log then holds its own).
bool read_farm_refusals(const StatStore& store, long first_day, long last_day, FarmRefusals* out, bool* kept,
                        std::string* error) {
    TotalsReader reader{[](void* context, const StoredTotal& t) {
                            DayRefusals& day = (*static_cast<FarmRefusals*>(context))[t.day];
                            day.per_key[std::string(t.key, t.key_len)] += t.kib;
                            day.total += t.kib;
                        },
                        nullptr, out, 0, 0};
    StoreFailure failure{};
    if (!store.totals.ops->read_refusals(store.totals, first_day, last_day, &reader, kept, &failure))
        return *error = store_error(failure), false;
    return true;
}

}  // namespace

bool store_view(const StatStore& store, const ViewSpan& span, const LimitOf& limit_of, FolderView* out,
                std::string* error) {
    start_view(span, out);
    ViewReading reading{&span, &limit_of, out, {}};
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
        &reading, 0, 0};
    StoreFailure failure{};
    if (!store.totals.ops->read_totals(store.totals, nullptr, span.earliest(), span.latest(), &reader, &failure))
        return *error = store_error(failure), false;
    out->notes.skipped = reader.skipped;
    out->notes.temporaries = reader.temporaries;
    FarmRefusals farm;
    bool kept = false;
    if (!read_farm_refusals(store, span.earliest(), span.latest(), &farm, &kept, error)) return false;
    return finish_view(store.stats_dir, kept ? &farm : nullptr, span, out, error);
}

bool store_history(const StatStore& store, const std::string& key, long last_day, int count,
                   std::vector<HistoryRow>* out, bool* farm_refusals, std::string* error) {
    out->clear();
    for (int i = 0; i < count; ++i) out->push_back({last_day - i, false, 0, -1});
    struct Days {
        std::vector<HistoryRow>* rows;
        long last_day;
    } days{out, last_day};
    TotalsReader reader{[](void* context, const StoredTotal& t) {
                            auto* d = static_cast<Days*>(context);
                            if (t.day > d->last_day || d->last_day - t.day >= static_cast<long>(d->rows->size())) return;
                            HistoryRow& row = (*d->rows)[static_cast<size_t>(d->last_day - t.day)];
                            row.counted = true;
                            row.kib = t.kib;
                        },
                        nullptr, &days, 0, 0};
    StoreFailure failure{};
    if (!store.totals.ops->read_totals(store.totals, key.c_str(), last_day - count + 1, last_day, &reader, &failure))
        return *error = store_error(failure), false;
    FarmRefusals farm;
    bool kept = false;
    if (!read_farm_refusals(store, last_day - count + 1, last_day, &farm, &kept, error)) return false;
    *farm_refusals = kept;
    for (HistoryRow& row : *out) {
        DayRefusals refusals;
        if (!refusals_of_day(store.stats_dir, kept ? &farm : nullptr, row.day, &refusals, error)) return false;
        add_history_refusals(refusals, key, &row);
    }
    return true;
}

int store_reset(const StatStore& store, const std::string& key, bool dry_run) {
    ResetAnswer answer{};
    StoreFailure failure{};
    if (!store.totals.ops->reset_total(store.totals, key.c_str(), civil_from_days(today()), dry_run, &answer, &failure))
        return fail(store_error(failure));
    Out out;
    out.line(reset_report(key, answer.had_total, answer.kib, dry_run));
    out.flush();
    return 0;
}

namespace {

// A prune's report, printed as it goes, and what the folder holds besides
// totals, collected from the files' own listing.
struct PruneRun {
    Out out;
    PruneOthers others;
};

}  // namespace

int store_prune(const StatStore& store, long older_than, bool dry_run, long needed_from, const char* window) {
    long oldest_kept = oldest_kept_day(today(), older_than);
    PruneRun run{{}, {store.stats_dir, oldest_kept, {}}};
    if (needed_from < oldest_kept) {
        oldest_kept = needed_from;
        run.others.oldest_kept = needed_from;
        run.out.line("the days from " + format_day(needed_from) + " stay: the " + window +
                     "'s limit still sums them\n");
    }
    PruneReporter reporter{[](void* context, const char* text, bool failed) {
                               auto* r = static_cast<PruneRun*>(context);
                               if (!failed) return r->out.line(text), r->out.line("\n");
                               r->out.flush();
                               (void)fail(text);
                           },
                           [](void* context, const char* name, bool is_dir) {
                               static_cast<PruneRun*>(context)->others.collect(name, is_dir);
                           },
                           &run, 0, 0};
    StoreFailure failure{};
    if (!store.totals.ops->prune_totals(store.totals, oldest_kept, dry_run, &reporter, &failure))
        return run.out.flush(), fail(store_error(failure));
    // The table's rows told, this server's own fallback totals and old logs
    // follow, when it has a folder of them.
    if (store.farm) {
        if (os_entry_kind(store.stats_dir.c_str(), nullptr) != EntryKind::directory) return run.out.flush(), 0;
        if (!store.local.ops->prune_totals(store.local, oldest_kept, dry_run, &reporter, &failure))
            return run.out.flush(), fail(store_error(failure));
    }
    prune_others(&run.others, dry_run, &reporter);
    run.out.line(std::to_string(reporter.files) + (reporter.files == 1 ? " file " : " files ") +
                 (dry_run ? "would be removed" : "removed") + "\n");
    run.out.flush();
    return reporter.failures ? 1 : 0;
}

int store_create(const StatStore& store) {
    char line[kStoreLineRoom];
    StoreCreate outcome = store.totals.ops->create(store.totals, line);
    if (outcome != StoreCreate::created && outcome != StoreCreate::exists) return fail(line);
    Out out;
    out.line(std::string(line) + "\n");
    out.flush();
    return 0;
}
