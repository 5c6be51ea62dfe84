#include "gate/accounting.h"

#include <cstring>

#include "core/calendar.h"
#include "core/day_log.h"
#include "core/decision.h"
#include "core/layout.h"
#include "core/text.h"
#include "core/vocabulary.h"
#include "platform/winops.h"

namespace {

Denial denial_for_scope(const char* scope_letter) {
    if (equals_nocase(scope_letter, "i")) return Denial::per_ip;
    if (equals_nocase(scope_letter, "g")) return Denial::group;
    return Denial::per_ip;
}

// The store's part and the local fallback's lock wait, together, within
// which a run that falls back ends its accounting: its start and end fit in
// what is left of its 3 s.
constexpr uint64_t kFallbackBoundMs = 2700;

// The fallback's answer to a request the chosen store did not answer. The
// local files' wait for the key's lock gets only what is left of the run's
// bound after the database's part.
DayAnswer fallback_answer(const Stores& stores, const DayRequest& request, uint64_t start) {
    switch (stores.fallback) {
        case StoreFallback::refuse: return DayAnswer::refuse(RefusedBy::store, false, 0);
        case StoreFallback::allow: return DayAnswer::allow();
        case StoreFallback::local: break;
    }
    DayAnswer first = judge_as_first(request);
    uint64_t spent = os_monotonic_ms() - start;
    DayRequest local = request;
    local.lock_wait_ms = spent >= kFallbackBoundMs ? 0 : static_cast<uint32_t>(kFallbackBoundMs - spent);
    if (local.lock_wait_ms > request.lock_wait_ms) local.lock_wait_ms = request.lock_wait_ms;
    DayAnswer answer = first;
    StoreFailure ignored{};
    if (!stores.local.ops || stores.local.ops->check_and_add(stores.local, local, &answer, &ignored) != StoreReply::answered)
        return first;
    return answer;
}

// The answer of the chosen store, or of its fallback when it gave none: it
// could not be used, or the add that decides went unanswered. Each such
// run, and each commit taken as counted, leaves its line in the store's log.
DayAnswer ask_stores(const Stores& stores, const DayRequest& request, const LocalTime& now) {
    // The day's first request, as far as the run can tell without a store.
    DayAnswer answer = judge_as_first(request);
    if (!stores.chosen.ops) return answer;
    uint64_t start = os_monotonic_ms();
    StoreFailure failure{};
    StoreReply reply = stores.chosen.ops->check_and_add(stores.chosen, request, &answer, &failure);
    const char* taken = answer.refusal_uncounted ? kRefusalUncounted : kCountedUnconfirmed;
    if (reply != StoreReply::answered) {
        answer = fallback_answer(stores, request, start);
        taken = taken_word(stores.fallback, answer.allowed, reply == StoreReply::undecided);
    }
    if (stores.stats_dir && (reply != StoreReply::answered || answer.unconfirmed || answer.refusal_uncounted))
        append_store_line(stores.stats_dir, {now, request.usage_key, request.request_kib, taken, failure.sqlstate, failure.message});
    return answer;
}

}  // namespace

Decision account_request(const Stores& stores, const LocalTime& now,
                         const char* usage_key, uint32_t request_kb, const RequestLimits& limits,
                         const char* scope_letter) {
    CivilDate day = {now.year, now.month, now.day};
    DayRequest request;
    request.usage_key = usage_key;
    request.day = day;
    request.request_kib = request_kb;
    request.limit_kib = limits.day_kib;
    request.lock_wait_ms = kLockWaitMs;
    // Both windows' days, where either is limited (the stores sum both then).
    if (limits.window_limited[kWeek] || limits.window_limited[kMonth]) {
        long today = days_from_civil(day);
        for (Window w : {kWeek, kMonth}) {
            DaySpan span = window_span(w, today);
            request.windows[w] = {limits.window_limited[w], limits.window_kib[w], span.first_day, span.last_day};
        }
    }
    DayAnswer answer = ask_stores(stores, request, now);
    Decision decision;
    decision.day_total = answer.total_kib;
    if (answer.allowed) return decision;
    // Only a key that has a total today can be told it is the group's limit.
    decision.denial = answer.had_total ? denial_for_scope(scope_letter) : Denial::per_ip;
    decision.refused_by = answer.refused_by;
    decision.window_total = answer.window_total_kib;
    return decision;
}

void record_refusal(const char* stats_dir, const LocalTime& now, const char* usage_key, uint32_t request_kb,
                    const Decision& decision, const RequestLimits& limits, const RecordOptions& options) {
    if (decision.denial == Denial::none || !options.log_refusals || !stats_dir) return;
    bool group = decision.denial == Denial::group;
    // A window's refusal names its window, with the window's total and limit.
    const char* kind = refusal_kind(group, decision.refused_by);
    int64_t total = decision.day_total;
    int64_t limit = limits.day_kib;
    Window w = kWeek;
    if (window_of_refusal(decision.refused_by, &w)) {
        total = decision.window_total;
        limit = limits.window_kib[w];
    }
    // Refused because the store could not be used: no total is known, and
    // the line must not read as a quota's refusal at 0 of the limit.
    bool unusable = decision.refused_by == RefusedBy::store;
    append_refusal_line(stats_dir, {now, usage_key, request_kb, total, limit, kind, options.download_path, !unusable});
}
