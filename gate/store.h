// Where the day's totals live. The accounting asks a store one thing: check
// a request against its limit and add it in the same step, so no run of the
// same key and day comes between the read and the write; and tell what the
// day's total was. Each store owns its storage: no caller forms its names.
// The statistics files are one store (store_files.h).
#pragma once

#include <cstdint>

#include "gate/calendar.h"

struct DayRequest {
    const char* usage_key;
    CivilDate day;
    uint32_t request_kib;
    int32_t limit_kib;
};

struct DayAnswer {
    bool allowed;        // within the limit, and added to the day's total
    bool had_total;      // the key had a total for the day before this request
    int64_t total_kib;   // that total (0 without one)
};

// True when a request of `request_kib` on a day's total of `total_kib` stays
// within `limit_kib`: compared without wrapping, so a huge total never slips
// under the limit, and reaching the limit exactly is allowed.
bool fits_limit(int64_t total_kib, uint32_t request_kib, int32_t limit_kib);

struct TotalsStore {
    // Fills `answer` for `request`; a total that can't be stored leaves the
    // day's total as it was, and the request is judged all the same.
    void (*check_and_add)(const TotalsStore& store, const DayRequest& request, DayAnswer* answer);
    const void* state;   // the store's own
};
