// Daily usage accounting: a limited request is checked against its key's
// limit for the local day and added to the day's total when it fits, in a
// store of totals (store.h); otherwise it is refused with the per-IP or the
// group text, and with LOG_REFUSALS the refusal is put on record.
#pragma once

#include <cstdint>

#include "core/day_log.h"
#include "core/decision.h"
#include "core/store.h"
#include "platform/winops.h"
#include "store/stores.h"

// The answer to a limited request: go ahead, or the denial text to send.
enum class Denial { none, per_ip, group };

// How a run records a refusal.
struct RecordOptions {
    bool log_refusals;           // a refusal gets its line in the day's refusal log
    const char* download_path;   // for the log line
};

// The decision on a request, and the day's total it was judged against
// (for the refusal log); a refusal by a window, with the window's total.
struct Decision {
    Denial denial = Denial::none;
    int64_t day_total = 0;
    RefusedBy refused_by = RefusedBy::none;
    int64_t window_total = 0;
};

// Judges the request for `usage_key` of `request_kb` against `limits` on
// the local day of `now` (and its ISO week and month), through the chosen
// store (none: the request is judged as the day's first and not recorded),
// or its fallback when it can't be used: allowed requests are added to the
// day's total. A refused request
// gets the group text only when the key already has a total today and the
// scope letter is "g".
//
// In the statistics folder (none: nothing is logged) a run whose database
// could not be used leaves its line in the store's log (day_log.h), always,
// with the fallback it took; so does a run whose add that decides went
// unanswered, which the fallback decides too (taken_word); and so does
// a run whose commit was sent after the check and never confirmed, which
// takes the request as counted in the database, with kCountedUnconfirmed in
// the fallback's place.
Decision account_request(const Stores& stores, const LocalTime& now,
                         const char* usage_key, uint32_t request_kb, const RequestLimits& limits,
                         const char* scope_letter);

// Puts a refusal on record in the day's refusal log of `stats_dir` (null:
// none), when `options` ask for it; an allowed request leaves nothing.
void record_refusal(const char* stats_dir, const LocalTime& now, const char* usage_key, uint32_t request_kb,
                    const Decision& decision, const RequestLimits& limits, const RecordOptions& options);
