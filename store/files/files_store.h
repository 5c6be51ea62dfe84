// The day's totals as statistics files: one "IPS-<key>-YYYY-MM-DD.ini" for
// each key and local day in "Daily_IP_Stat", [DAILY] DL the KiB let through.
// Runs for the same key take turns on one byte of the folder's lock file;
// a run that waits past kLockWaitMs goes on without it.
#pragma once

#include <cstdint>

#include "core/calendar.h"
#include "core/store.h"
#include "core/text.h"
#include "platform/winops.h"

struct FileStoreState {
    char stats_dir[kPathRoom];
    bool flush = false;   // a stored total is on disk before the run ends
    // The files are a database's fallback, which IpDailyStat --merge-local
    // takes into the table: a run counts a day only under one name of it.
    bool merged = false;
};

// A statistics file's total as the gate reads it ([DAILY] DL, its decimal
// rule); the read's own answer (ok, absent, ...), the total set on ok.
ReadResult read_file_total(const char* path, int64_t* kib);

// The gate's lock of one key, taken by a program beside the gate (a reset,
// a prune, a merge) for as long as a run waits for it; only an existing
// lock file is used. `file` is kNoFile when the lock was not had, and the
// caller goes on as a run does without it.
struct KeyLock {
    OsFile file;
    uint32_t slot;
};
KeyLock lock_key(const char* stats_dir, const char* usage_key);
void unlock_key(const KeyLock& lock);

// The files' drain into the farm's table, for --merge-local (drain.cpp).
bool drain_files(const TotalsStore& store, bool dry_run, DrainSink* sink, DrainSummary* summary,
                 StoreFailure* failure);

// The store over `state`, which must outlive it. The statistics folder is
// made on the first request that needs it.
TotalsStore file_store(FileStoreState* state);
