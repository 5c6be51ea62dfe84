// The day's totals in an SQL table through ODBC, so every server of a farm
// sees one total per key and day. One row per key and day:
//   usage_key  the key as the server passed it (UTF-8 text, up to 255 characters)
//   day        a DATE: the gate's own local date, never the database's clock
//   kib        64-bit, the KiB let through that day
// with the primary key on (usage_key, day). A request is checked and added
// in one conditional UPDATE; a day's first request inserts its row, and a
// duplicate-key answer (another run or server inserted first) goes back to
// the UPDATE. Every value is bound as a parameter; the table's name is used
// only when it is a plain name (is_table_name).
//
// A run connects once and ends within 3 s whatever the database does:
// login and statement time-outs bound the waits that drivers bound; the work
// runs on a thread of its own that the run waits for at most
// kStoreHardLimitMs, and no statement that writes starts past
// kStoreBudgetMs. A run that stops waiting falls back and ends the process at
// once when it is done (os_exit_now), the work still blocked in the driver.
#pragma once

#include <cstdint>

#include "gate/store.h"

// The run's own start and end (a Windows program under a loaded machine
// takes a few hundred ms for them) stay within the 3 s with these.
constexpr uint64_t kStoreBudgetMs = 1500;
constexpr uint32_t kStoreHardLimitMs = 2500;

struct OdbcStoreState {
    const char* connection;   // the connection string, passed to the driver manager as it is
    const char* table;        // ODBC_TABLE
    bool cut;                 // either was longer than the settings' room: the store is not used
    bool abandoned;           // set when the work was left running: end the process when done
    bool loaded;              // set once the driver manager is loaded: end the process when done
};

TotalsStore odbc_store(OdbcStoreState* state);
