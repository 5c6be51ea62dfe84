#include "gate/accounting.h"

#include <cstring>

#include "gate/calendar.h"
#include "gate/day_log.h"
#include "gate/layout.h"
#include "gate/store_files.h"
#include "gate/text.h"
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

const char* fallback_name(StoreFallback fallback) {
    return fallback == StoreFallback::refuse ? "refuse" : fallback == StoreFallback::allow ? "allow" : "local";
}

// The answer of the chosen store, or of its fallback when it can't be used.
// The fallback's wait for the key's lock gets only what is left of the
// run's bound after the database's part.
DayAnswer ask_stores(const StoreChoice& stores, const DayRequest& request, const char* stats_dir, const LocalTime& now) {
    DayAnswer first = {fits_limit(0, request.request_kib, request.limit_kib), false, 0, false};   // the day's first
    if (!stores.primary) return first;
    uint64_t start = os_monotonic_ms();
    DayAnswer answer = first;
    StoreFailure failure{};
    bool answered = stores.primary->ops->check_and_add(*stores.primary, request, &answer, &failure);
    if (stats_dir && (!answered || answer.unconfirmed)) {
        const char* taken = answered ? kCountedUnconfirmed : fallback_name(stores.fallback);
        append_store_line(stats_dir, {now, request.usage_key, request.request_kib, taken, failure.sqlstate, failure.message});
    }
    if (answered) return answer;
    switch (stores.fallback) {
        case StoreFallback::refuse: return {false, false, 0, false};
        case StoreFallback::allow: return {true, false, 0, false};
        case StoreFallback::local: break;
    }
    uint64_t spent = os_monotonic_ms() - start;
    DayRequest local = request;
    local.lock_wait_ms = spent >= kFallbackBoundMs ? 0 : static_cast<uint32_t>(kFallbackBoundMs - spent);
    if (local.lock_wait_ms > request.lock_wait_ms) local.lock_wait_ms = request.lock_wait_ms;
    answer = first;
    if (stores.local && !stores.local->ops->check_and_add(*stores.local, local, &answer, &failure)) return first;
    return answer;
}

}  // namespace

Decision account_request(const StoreChoice& stores, const char* stats_dir, const LocalTime& now,
                         const char* usage_key, uint32_t request_kb, int32_t limit_kib, const char* scope_letter) {
    const DayRequest request = {usage_key, {now.year, now.month, now.day}, request_kb, limit_kib, kLockWaitMs};
    DayAnswer answer = ask_stores(stores, request, stats_dir, now);
    if (answer.allowed) return {Denial::none, answer.total_kib};
    // Only a key that has a total today can be told it is the group's limit.
    return {answer.had_total ? denial_for_scope(scope_letter) : Denial::per_ip, answer.total_kib};
}

void record_refusal(const char* stats_dir, const LocalTime& now, const char* usage_key, uint32_t request_kb,
                    const Decision& decision, int32_t limit_kib, const RecordOptions& options) {
    if (decision.denial == Denial::none || !options.log_refusals || !stats_dir) return;
    const char* scope = decision.denial == Denial::group ? "group" : "per-ip";
    append_refusal_line(stats_dir, {now, usage_key, request_kb, decision.day_total, limit_kib, scope,
                                    options.download_path});
}
