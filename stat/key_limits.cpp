#include "stat/key_limits.h"

#include "core/calendar.h"
#include "core/vocabulary.h"

int64_t LimitTable::limit_of(const char* key) const {
    KeyLimit best = fallback;
    if (!entries.empty()) {   // the common folder: one limit for all
        KeyForLimits k = key_for_limits(key);
        bool exact = false;
        for (const LimitEntry& e : entries) consider_entry(k, e, &best, &exact);
    }
    // An exempt key is shown against no limit: nothing of it is counted.
    return best.unlimited ? kUnlimitedKib : best.limit_kib;
}

const LimitTable& SettingsLimits::of(Window w) const { return sections[limit_section_of(w)]; }

int64_t SettingsLimits::window_limit_of(const char* key, Window w) const {
    return windows.shown[w] ? of(w).limit_of(key) : kUnlimitedKib;
}

void read_limits(const SettingsDocument& doc, SettingsLimits* out) {
    const GateSettings& settings = doc.settings;
    out->sections[kDayLimits].fallback = {false, settings.daily_limit_kb, 0, -1};
    for (Window w : {kWeek, kMonth}) {
        LimitTable& table = out->sections[limit_section_of(w)];
        table.fallback = {!settings.window_set[w], settings.window_kb[w], 0, -1};
    }
    for (int s = 0; s < kLimitSections; ++s) out->sections[s].entries = doc.limits[s];
    for (Window w : {kWeek, kMonth}) {
        out->windows.shown[w] = settings.window_set[w] || !out->of(w).entries.empty();
        out->windows.default_kib[w] = settings.window_set[w] ? settings.window_kb[w] : kUnlimitedKib;
    }
}

// The span of a view of `key_day`'s keys, with the windows it shows.
ViewSpan keys_span(long key_day, long first_day, long last_day, const ViewWindows& windows) {
    ViewSpan span{key_day, true, first_day, last_day};
    for (Window w : {kWeek, kMonth}) {
        if (!windows.shown[w]) continue;
        DaySpan days = window_span(w, key_day);
        span.window_first[w] = days.first_day;
        span.window_last[w] = days.last_day;
    }
    return span;
}

ViewSpan day_keys_span(long day, const ViewWindows& windows) {
    ViewSpan span = keys_span(day, day, day, windows);
    span.want_days = false;
    return span;
}

// A key's limits, its windows' KiB and its refusals on the view's day.
KeyFacts facts_of(const FolderView& view, const LimitOf& limit_of, const SettingsLimits& limits) {
    const DayRefusals* refusals = &view.key_day_refusals;
    KeyFacts facts{limit_of, [refusals](const char* key) { return refusals->of(key); },
                   [refusals](const char* key) { return refusals->kinds_of(key); }, limits.windows, {}, {}};
    facts.window_limit_of = [&limits](const char* key, Window w) { return limits.window_limit_of(key, w); };
    facts.window_kib_of = [&view](const char* key, Window w) { return view.window_kib_of(key, w); };
    return facts;
}
