#include "stat/prune.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/layout.h"
#include "core/limits.h"
#include "core/vocabulary.h"
#include "platform/winops.h"
#include "stat/names.h"

bool is_prunable_other(const char* name, bool is_dir, long oldest_kept) {
    CivilDate date;
    if (is_dir || !(parse_refusal_log_name(name, &date) || parse_store_log_name(name, &date))) return false;
    return days_from_civil(date) < oldest_kept;
}

long oldest_kept_day(long today, long older_than) {
    // A gate in another time zone may still be writing yesterday's file.
    return today - std::max(older_than, 1L);
}

long first_day_windows_need(const SettingsDocument& doc, long today, const char** which) {
    const GateSettings& settings = doc.settings;
    bool has_entries[kLimitSections] = {};
    for (int s = 0; s < kLimitSections; ++s)
        for (const LimitEntry& entry : doc.limits[s]) has_entries[s] |= entry.has_value;
    long first = LONG_MAX;
    for (Window w : {kMonth, kWeek}) {
        long from = window_span(w, today).first_day;
        if ((settings.window_set[w] || has_entries[limit_section_of(w)]) && from < first)
            first = from, *which = window_names(w).noun;
    }
    return first;
}

void PruneOthers::collect(const char* name, bool is_dir) {
    if (is_prunable_other(name, is_dir, oldest_kept)) names.push_back(name);
}

void prune_others(PruneOthers* others, bool dry_run, PruneReporter* reporter) {
    std::sort(others->names.begin(), others->names.end());
    std::string path, line;
    for (const std::string& name : others->names)
        prune_entry(others->stats_dir.c_str(), name, dry_run, reporter, &path, &line);
}
