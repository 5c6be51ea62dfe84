#include "stat/show.h"

#include "core/layout.h"
#include "core/vocabulary.h"
#include "platform/winops.h"
#include "stat/dates.h"
#include "stat/gather.h"
#include "stat/key_limits.h"
#include "stat/names.h"
#include "stat/output.h"
#include "stat/views.h"

namespace {

// Whether a view over the table shows this server's refusal log alone:
// the table has no column `refused`.
bool log_refusals_only(const Stores& store, bool farm_refusals) {
    return store.can.keeps_refusals && !farm_refusals;
}

// The line that names a text view's source, and whose refusals it shows.
std::string source_of(const Stores& store, bool farm_refusals) {
    std::string source = store_source(store);
    if (log_refusals_only(store, farm_refusals))
        source += "; refusals: this server's log alone (the table has no column refused)";
    return source;
}

// A view that holds today, over the table, while some of today's runs took
// the fallback: what they counted is in this server's files, not in the
// view, and the view says so rather than look complete; once --merge-local
// has carried it, the view says that instead.
// A page written for a job (--html) gets no note: such a job mails
// whatever it prints, and a merge done is nothing to act on.
void warn_of_fallbacks(const Stores& store, long first_day, long last_day, bool with_note) {
    StoreLogDay log;
    long day = today();
    if (!store.can.farm_counts || day < first_day || day > last_day || !read_store_log(store.stats_dir, day, &log)) return;
    switch (fallback_state(log, local_totals_of_day(store.local, day))) {
        case FallbackState::none: return;
        case FallbackState::merged:
            if (!with_note) return;
            return note("today's fallback totals were merged into " + std::string(store.place) + " at " + log.last_merged + " (" +
                        std::to_string(log.merged_kib) + " KiB): this view holds them");
        case FallbackState::pending: break;
    }
    size_t runs = log.fell_back + log.undecided;
    std::string undecided = log.undecided ? " (" + std::to_string(log.undecided) + " of them had no answer to the add, "
                                            "which the table may hold)" : "";
    warn(std::to_string(runs) + (runs == 1 ? " request" : " requests") +
         " today found the database unusable and took the fallback" + undecided + " (IpDailyStat --check tells why): "
         "what this server counted meanwhile is in " + shown(store.stats_dir) + ", not in this view");
}

}  // namespace

int show(const Options& opt, const Stores& store, const SettingsDocument& doc) {
    const GateSettings& settings = doc.settings;
    std::string error, text;
    int64_t limit = settings.daily_limit_kb;
    SettingsLimits limits;
    read_limits(doc, &limits);
    LimitOf limit_of = [&limits](const char* key) { return limits.day_limit_of(key); };
    long day = opt.has_date ? days_from_civil(opt.date) : today();
    // A key's history, the days' table and the page cover 30 days unless
    // --days says; the keys' table, its one day.
    long count = opt.days ? opt.days : 30;
    warn_of_fallbacks(store, day - (opt.has_key || opt.days || !opt.html.empty() ? count : 1) + 1, day, opt.html.empty());
    if (opt.has_key) {
        std::vector<HistoryRow> rows;
        bool farm = false;
        HistoryLimits key_limits{limit_of(opt.key.c_str()), limits.windows};
        for (Window w : {kWeek, kMonth}) key_limits.window_limit_kib[w] = limits.window_limit_of(opt.key.c_str(), w);
        // A key that [LIMITS] exempts is never counted: no window holds it.
        if (key_limits.limit_kib == kUnlimitedKib) key_limits.windows = ViewWindows{};
        key_limits.left_day = today();
        if (!store_history(store, opt.key, day, static_cast<int>(count), limits.windows, &rows, &farm, &error))
            return fail(error);
        text = opt.csv ? history_csv(opt.key, rows, key_limits.limit_kib)
                         : history_table(opt.key, rows, key_limits, source_of(store, farm));
    } else if (!opt.html.empty() || opt.days) {
        FolderView view;
        ViewSpan span = keys_span(day, day - count + 1, day, limits.windows);
        span.want_keys = !opt.html.empty();
        if (!store_view(store, span, limit_of, &view, &error)) return fail(error);
        if (!opt.html.empty()) {
            size_t keys_total = view.keys.size();
            size_t top = static_cast<size_t>(opt.top ? opt.top : 10);
            if (view.keys.size() > top) view.keys.resize(top);
            KeyFacts facts = facts_of(view, limit_of, limits);
            std::vector<KeyLine> lines;
            for (const KeyRow& r : view.keys) lines.push_back(facts.line(r));
            PageInfo info{timestamp(), store_source(store), limit, keys_total, limits.windows, ""};
            if (log_refusals_only(store, view.farm_refusals))
                info.refusals_source = "its refusal logs in " + shown(store.stats_dir) + " (the table has no column refused)";
            return write_whole_file(opt.html, html_page(lines, day, view.days, info));
        }
        text = opt.csv ? days_csv(view.days) : days_table(view.days, limit, view.notes, source_of(store, view.farm_refusals));
    } else {
        FolderView view;
        if (!store_view(store, day_keys_span(day, limits.windows), limit_of, &view, &error)) return fail(error);
        size_t keys_total = view.keys.size();
        if (opt.top && view.keys.size() > static_cast<size_t>(opt.top)) view.keys.resize(static_cast<size_t>(opt.top));
        // Line by line: a day of many keys never waits whole in memory.
        Out out;
        Emit emit = [&out](const std::string& piece) { out.line(piece); };
        KeyFacts facts = facts_of(view, limit_of, limits);
        if (opt.csv)
            keys_csv(view.keys, facts, day, emit);
        else
            keys_table(view.keys, facts, day, limit, keys_total, view.notes, source_of(store, view.farm_refusals), emit);
        out.flush();
        return 0;
    }
    Out out;
    out.line(text);
    out.flush();
    return 0;
}

