// The day's totals in an SQL table through ODBC, so every server of a farm
// sees one total per key and day. One row per key and day:
//   usage_key  the key as the server passed it (UTF-8 text, up to 255
//              characters; table_key_form says which keys are stored in a
//              form of their own)
//   day        a DATE: the gate's own local date, never the database's clock
//   kib        64-bit, the KiB let through that day
// with the primary key on (usage_key, day). A request is checked and added
// in one conditional UPDATE, where the engine allows in autocommit (one
// round trip: adds_at_once); a day's first request inserts its row, and a
// duplicate-key answer (another run or server inserted first) goes back to
// the UPDATE, as a transaction that the engine rolled back as a race takes
// another turn. Every value is bound as a parameter; the table's name is
// used only when it is a plain name (is_table_name).
//
// A run connects once and ends within 3 s whatever the database does:
// login and statement time-outs bound the waits that drivers bound; the work
// runs on a thread of its own that the run waits for at most
// kStoreHardLimitMs, and no statement that writes starts past
// kStoreBudgetMs. A run that stops waiting falls back and ends the process at
// once when it is done (os_exit_now), the work still blocked in the driver.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/settings.h"
#include "core/store.h"
#include "platform/winops.h"
#include "store/odbc/session.h"
#include "store/odbc/statements.h"

// The run's own start and end (a Windows program under a loaded machine
// takes a few hundred ms for them) stay within the 3 s with these.
constexpr uint64_t kStoreBudgetMs = 1500;
constexpr uint32_t kStoreHardLimitMs = 2500;

// Seconds a driver may wait to log in, for the gate and IpDailyStat alike.
constexpr SQLULEN kOdbcLoginSeconds = 2;

// Connects `s` on a thread of its own, waited for at most kStoreHardLimitMs:
// a driver may wait for a server's greeting with no time-out of its own.
// `timed_out` leaves the session with the waiting work: it must then never
// be freed, and the program ends without unloading the driver.
enum class OdbcOpen { connected, failed, no_thread, timed_out };
OdbcOpen odbc_open_bounded(OdbcSession* s, SQLULEN statement_seconds, StoreFailure* failure);

struct OdbcStoreState {
    const char* connection = "";   // the connection string, passed to the driver manager as it is
    const char* table = "";        // ODBC_TABLE
    bool cut = false;              // either was longer than the settings' room: the store is not used
    bool abandoned = false;        // set when the work was left running: end the process when done
    bool loaded = false;           // set once the driver manager is loaded: end the process when done
    // IpDailyStat's connection, opened with odbc_open_bounded, for every
    // operation but the gate's add (which connects on its own thread).
    OdbcSession* session = nullptr;
    // Marked with the start of each of those operations' steps and cleared
    // at their end, for a watch that ends a command a step holds too long.
    std::atomic<uint64_t>* step_since = nullptr;
    // Whether the table has the column `refused`: asked once a session.
    enum class Column { unknown, present, absent };
    mutable Column refused_column = Column::unknown;

    // The table that the settings name, not yet reached.
    static OdbcStoreState of(const GateSettings& settings) {
        OdbcStoreState state;
        state.connection = settings.odbc;
        state.table = settings.odbc_table;
        state.cut = settings.store_text_cut;
        return state;
    }
};

// The store over `state`, which must outlive it.
TotalsStore odbc_store(OdbcStoreState* state);

// The gate's add, for the store's table of operations (rows.cpp).
StoreReply odbc_check_and_add(const TotalsStore& store, const DayRequest& request, DayAnswer* answer,
                              StoreFailure* failure);

// Whether a statement's failure says the table does not exist (ODBC's
// 42S02, PostgreSQL's own 42P01), rather than that it can't be read.
constexpr const char* kNoTableStates[] = {"42S02", "42P01"};
bool says_no_table(const StoreFailure& failure);
// Whether it says the table has no such column (ODBC's 42S22, PostgreSQL's
// own 42703): a table made before the column `refused`.
bool says_no_column(const StoreFailure& failure);

// The one number a COUNT(*) or a total's SELECT gives; `*found` false when
// it gave no row. The statement is run by the caller; the cursor is closed.
bool fetch_number(const OdbcSession& s, int64_t* value, bool* found, StoreFailure* failure);

// A step of IpDailyStat's work on the table, from its start to its end,
// marked on `since` for the watch that ends a command a step holds too
// long (null: no watch).
struct WatchedStep {
    std::atomic<uint64_t>* since;
    explicit WatchedStep(std::atomic<uint64_t>* clock) : since(clock) { mark(); }
    ~WatchedStep() {
        if (since) since->store(0);
    }
    void mark() {
        if (since) since->store(os_monotonic_ms());
    }
    WatchedStep(const WatchedStep&) = delete;
    WatchedStep& operator=(const WatchedStep&) = delete;
};

// The key's lock on `s`, for the rest of the transaction: its row of the
// lock table written (MariaDB and MySQL, where the table is there: every
// node of a cluster orders it); the engine's own lock held
// (TableSql::lock_key; MariaDB's and MySQL's GET_LOCK where the lock
// table is not, `session_lock` then set); not to be had on this engine (none
// known: the add goes on with its row's lock alone); or failed (`failure`
// told: another run held it past its wait, a race on the lock row, or the
// statement failed).
enum class KeyLockResult { row_written, held, not_here, failed };
KeyLockResult odbc_lock_key(const OdbcSession& s, const char* table, StoreValues* v, StoreFailure* failure);

