// The limits of each key as the views and --reset show them: the per-key
// sections of the settings, read once, with DAILY_KB and the windows'
// [SETUP] limits for the keys they don't name.
#pragma once

#include <vector>

#include "core/limits.h"
#include "core/settings.h"
#include "stat/document.h"
#include "stat/gather.h"
#include "stat/views.h"

// A section's entries, for the limit of each key shown.
struct LimitTable {
    std::vector<LimitEntry> entries;
    KeyLimit fallback;   // DAILY_KB, or a window's [SETUP] value (`unlimited`: none)
    // kUnlimitedKib for a key the section exempts, or a window without a limit.
    int64_t limit_of(const char* key) const;
};

// The limits of every section, from one walk of the settings.
struct SettingsLimits {
    LimitTable sections[kLimitSections];
    ViewWindows windows;
    const LimitTable& of(Window w) const;
    int64_t day_limit_of(const char* key) const { return sections[kDayLimits].limit_of(key); }
    // A window's limit of `key`, kUnlimitedKib for a window not shown.
    int64_t window_limit_of(const char* key, Window w) const;
};
void read_limits(const SettingsDocument& doc, SettingsLimits* out);

// The span of a view of `key_day`'s keys, with the windows it shows.
ViewSpan keys_span(long key_day, long first_day, long last_day, const ViewWindows& windows);
// The keys of `day` alone, with their windows: no row of days.
ViewSpan day_keys_span(long day, const ViewWindows& windows);

// A key's limits, its windows' KiB and its refusals on the view's day; it
// points into `view` and `limits`, which must outlive it.
KeyFacts facts_of(const FolderView& view, const LimitOf& limit_of, const SettingsLimits& limits);
