// The system's names for its kinds, each said once: the stores, their fallbacks
// (STORE_FALLBACK, the store's log), the windows (their settings key, their
// section of per-key limits, their words in the views), and the kinds of
// the refusal log.
#pragma once

#include "core/limits.h"
#include "core/settings.h"
#include "core/store.h"

// The store `text` names as STORE (and IpDailyStat's --store) says it,
// "files" or "odbc" in any letter case; false when it names none.
bool store_named(const char* text, StoreKind* out);

// The fallback `text` names, in any letter case; false when it names none.
bool fallback_named(const char* text, StoreFallback* out);

// What the store's log says a run took that its store did not answer:
// the fallback's name ("local", "refuse", "allow"), or "local-refused"
// where the local files refused it; with "unknown-" before it where the
// add that decides went unanswered (the table may hold the request).
struct TakenWord {
    const char* word;
    StoreFallback fallback;
    bool allowed;     // the fallback let the request through
    bool undecided;   // the store's add that decides went unanswered
    bool counted_here() const { return fallback == StoreFallback::local && allowed; }
    bool refused_here() const { return fallback == StoreFallback::local && !allowed; }
};
constexpr TakenWord kTakenWords[] = {
    {"local", StoreFallback::local, true, false},
    {"local-refused", StoreFallback::local, false, false},
    {"refuse", StoreFallback::refuse, false, false},
    {"allow", StoreFallback::allow, true, false},
    {"unknown-local", StoreFallback::local, true, true},
    {"unknown-local-refused", StoreFallback::local, false, true},
    {"unknown-refuse", StoreFallback::refuse, false, true},
    {"unknown-allow", StoreFallback::allow, true, true},
};
const char* taken_word(StoreFallback fallback, bool allowed, bool undecided);
// The word `taken` (`len` bytes) names; false for none of those.
bool taken_named(const char* taken, size_t len, TakenWord* out);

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

// The section of per-key limits of a window; inline, as the gate's walk of
// the limits asks it.
constexpr LimitSection kWindowSections[kWindowCount] = {kWeekLimits, kMonthLimits};
constexpr LimitSection limit_section_of(Window w) { return kWindowSections[w]; }

// The refusal log's kind of a refusal: "per-ip" or "group", with
// "-weekly" or "-monthly" for a window's; "fallback-refuse" for a refusal
// because the store could not be used.
const char* refusal_kind(bool group, RefusedBy by);
// The limit that a refusal log's kind names (`kind`, `len` bytes); none
// for a kind this program does not write.
RefusedBy refused_by_kind(const char* kind, size_t len);
