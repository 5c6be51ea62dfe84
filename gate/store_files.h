// The day's totals as statistics files: one "IPS-<key>-YYYY-MM-DD.ini" for
// each key and local day in "Daily_IP_Stat", [DAILY] DL the KiB let through.
// Runs for the same key take turns on one byte of the folder's lock file;
// a run that waits past kLockWaitMs goes on without it.
#pragma once

#include <cstdint>

#include "gate/calendar.h"
#include "gate/store.h"
#include "gate/text.h"

// How long a run waits for another run of the same key before it goes on
// unlocked, as if there were no lock at all.
constexpr uint32_t kLockWaitMs = 2000;

struct FileStoreState {
    char stats_dir[kPathRoom];
    bool flush;   // a stored total is on disk before the run ends
};

// A statistics file's total as the gate reads it ([DAILY] DL, its decimal
// rule); false when the file can't be read.
bool read_file_total(const char* path, int64_t* kib);

// The store over `state`, which must outlive it. The statistics folder is
// made on the first request that needs it.
TotalsStore file_store(FileStoreState* state);
