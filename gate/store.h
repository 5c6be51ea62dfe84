// Where the day's totals live. The accounting asks a store one thing: check
// a request against its limit and add it in the same step, so no run of the
// same key and day comes between the read and the write; and tell what the
// day's total was. Each store owns its storage: no caller forms its names.
// The statistics files are one store (store_files.h).
#pragma once

#include <cstdint>

#include "gate/calendar.h"

// What a run does when a database store can't be used: count in the local
// statistics files (a farm quota becomes per-server quotas, never none),
// refuse limited requests, or let them through uncounted.
enum class StoreFallback { local, refuse, allow };

struct DayRequest {
    const char* usage_key;
    CivilDate day;
    uint32_t request_kib;
    int32_t limit_kib;
    uint32_t lock_wait_ms;   // how long the files may wait for another run of the key
};

struct DayAnswer {
    bool allowed;        // within the limit, and added to the day's total
    bool had_total;      // the key had a total for the day before this request
    int64_t total_kib;   // that total (0 without one)
    bool unconfirmed;    // allowed and taken as added, though the store never confirmed it
};

// True when a request of `request_kib` on a day's total of `total_kib` stays
// within `limit_kib`: compared without wrapping or overflow, so no total,
// however huge, slips under the limit, and reaching the limit exactly is
// allowed.
bool fits_limit(int64_t total_kib, uint32_t request_kib, int32_t limit_kib);

// Why a store could not answer, for the store's log: the SQLSTATE (empty
// when the failure is not the database's) and the driver's message, with no
// password in it.
struct StoreFailure {
    char sqlstate[6];
    char message[512];
};

struct TotalsStore {
    // Fills `answer` for `request` and returns true; a total that can't be
    // stored leaves the day's total as it was, and the request is judged all
    // the same. False, with `failure` told, when the store can't be used at
    // all and nothing was added: the caller then takes its fallback. An
    // answer that is `unconfirmed` comes with `failure` told too, for the log.
    bool (*check_and_add)(const TotalsStore& store, const DayRequest& request, DayAnswer* answer,
                          StoreFailure* failure);
    void* state;   // the store's own; it may keep what the run must know at its end
};
