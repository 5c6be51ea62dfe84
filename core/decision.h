// The decision rule that every store applies the same way: whether a
// request fits the day's limit and, after it, each limited window's.
#pragma once

#include <cstdint>

#include "core/store.h"

// A request's limits: the day's, and the windows' that are set.
struct RequestLimits {
    int32_t day_kib;
    bool window_limited[kWindowCount];
    int64_t window_kib[kWindowCount];   // read in 64 bits: a month may pass 2 TiB
};

// Judges a request on the day's total `total_kib` and, for each limited
// window, the total of its other days in `past_kib[window]`: which limit it
// passes first, or none.
RefusedBy judge_request(const DayRequest& request, int64_t total_kib, const int64_t past_kib[kWindowCount],
                        int64_t* window_total_kib);

// True when the request has a limited window.
bool has_windows(const DayRequest& request);

// True when a request of `request_kib` on a day's total of `total_kib` stays
// within `limit_kib`: compared without wrapping or overflow, so no total,
// however huge, slips under the limit, and reaching the limit exactly is
// allowed.
bool fits_limit(int64_t total_kib, uint32_t request_kib, int64_t limit_kib);

// The same rule as a statement checks it in the table: the day's total
// fits when it is at most the room under the limit for the request, and a
// window's when the day's total is at most that room less the window's
// other days. The room is the limit less the request, held within 2^62
// either way, so that no statement's arithmetic (a window's other days
// subtracted again) overflows 64 bits: no stored total comes near 2^62 KiB,
// so the answer is that of fits_limit. The statements bind this room.
int64_t room_under(int64_t limit_kib, uint32_t request_kib);

// The answer for a request judged as the day's first (no total, no past
// days): where no store can tell more, as for a key whose file can't be named.
DayAnswer judge_as_first(const DayRequest& request);
