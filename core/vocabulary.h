// The system's names for its kinds, each said once: the store's fallbacks
// (STORE_FALLBACK, the store's log), the windows (their settings key, their
// section of per-key limits, their words in the views), and the kinds of
// the refusal log.
#pragma once

#include "core/limits.h"
#include "core/store.h"

// STORE_FALLBACK's value for `fallback`, as the store's log says it too.
const char* fallback_name(StoreFallback fallback);
// The fallback `text` names, in any letter case; false when it names none.
bool fallback_named(const char* text, StoreFallback* out);

// What the store's log says in the fallback's place for a run whose add
// that decides went unanswered, so that the fallback decided it:
// "unknown-refuse", "unknown-allow", "unknown-local" (counted in the local
// files) or "unknown-local-refused" (the local files refused it).
const char* undecided_taken(StoreFallback fallback, bool allowed);
// Whether `taken` (`len` bytes) is one of those, and then whether the
// request was counted in the local files.
bool is_undecided_taken(const char* taken, size_t len, bool* counted_here);

struct WindowNames {
    const char* setup_key;   // "WEEKLY_KB": its limit in [SETUP]
    const char* section;     // "WEEKLY": its section of per-key limits
    const char* adjective;   // "weekly"
    const char* noun;        // "week"
    const char* column;      // "WEEK": its column in the views
};
constexpr WindowNames kWindowNames[kWindowCount] = {
    {"WEEKLY_KB", "WEEKLY", "weekly", "week", "WEEK"},
    {"MONTHLY_KB", "MONTHLY", "monthly", "month", "MONTH"},
};
constexpr const WindowNames& window_names(Window w) { return kWindowNames[w]; }

// The section of per-key limits of a window, and the window of a section
// (false for the day's own, [LIMITS]); inline, as the gate's walk of the
// limits asks them.
constexpr LimitSection kWindowSections[kWindowCount] = {kWeekLimits, kMonthLimits};
constexpr LimitSection limit_section_of(Window w) { return kWindowSections[w]; }
inline bool window_of(LimitSection section, Window* out) {
    if (section != kWeekLimits && section != kMonthLimits) return false;
    *out = section == kWeekLimits ? kWeek : kMonth;
    return true;
}

// The refusal log's kind of a refusal: "per-ip" or "group", with
// "-weekly" or "-monthly" for a window's; "fallback-refuse" for a refusal
// because the store could not be used.
const char* refusal_kind(bool group, RefusedBy by);
// The limit that a refusal log's kind names (`kind`, `len` bytes); none
// for a kind this program does not write.
RefusedBy refused_by_kind(const char* kind, size_t len);
