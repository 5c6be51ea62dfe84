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

// The lock table of MariaDB's and MySQL's windows is the table's name with
// this after it (ipdailylim_usage_lock).
constexpr char kLockTableSuffix[] = "_lock";

// The key's column holds kTableKeyChars characters.
constexpr size_t kTableKeyChars = 255;
constexpr size_t kTableKeyRoom = 4 * kTableKeyChars + 1;

// The key as the table keeps it, into `out` (kTableKeyRoom): as the server
// passed it when it is UTF-8, does not end in a blank and does not begin
// with '%'; any other key as '%' followed by the key with '%', the bytes
// that are escaped in file names, every byte that is not part of a UTF-8
// character and its trailing blanks written as '%' and two upper-case hex
// digits. No database can fold two keys into one that way: none sees bytes
// it would replace or blanks it would pad, and the two forms never meet (a
// plain key never begins with '%'). A form longer than the column's
// kTableKeyChars characters is cut to what fits with "%~" and the SHA-256 of
// the whole key in 64 hex digits after it, so every key the gate can be
// given has a row of its own.
void table_key_form(const char* usage_key, char* out);

// The key that a stored text of `n` bytes stands for, into `out` (n + 1
// bytes always do): the text itself, or what its '%' form was made from (a
// long key's head with "...~" and the first 12 digits of its digest).
// False for a '%' text the gate could not have written (it is then shown as
// it stands).
bool key_of_table_form(const char* stored, size_t n, char* out, size_t* out_len);

// The parameters the statements bind, from here: a key, a day and numbers.
struct OdbcKey {
    SQLWCHAR text[2 * kTableKeyChars + 1];
    SQLLEN bytes;
};
// The key's table form as a parameter; false when the driver's text can't
// hold it.
bool odbc_set_key(const char* usage_key, OdbcKey* key);
bool odbc_bind_key(const OdbcSession& s, SQLUSMALLINT n, OdbcKey* key);

// The store's statements, as the gate runs them (and IpDailyStat --check
// tries them): the conditional add, the day's total, the day's first row
// (its kib is `add_kib`); with windows, the add that checks them too and
// the totals that tell which limit a request would pass (each window's
// over its other days, later ones included).
// `lock_key` takes a lock named after the key, the engine's own, for the
// rest of the transaction (MariaDB's and MySQL's, till the session ends):
// the adds of one key on two days of a window wait for each other, as the
// files' lock of the key makes them; its one row says 1 when it is held.
// `lock_row` writes the key's row of the lock table (TableSql::create_lock) on
// MariaDB and MySQL: two transactions that write it conflict, on one server
// at the row's lock, on a Galera cluster at certification, whichever nodes
// they run on; a node's GET_LOCK would order that node's runs alone.
// `add_refusals` and `insert_refusals` carry `add_kib` refusals at once.
enum class StoreStatement { add, total, insert, add_in_windows, window_totals, count_refusal, insert_refusal, row_refused,
                            lock_key, release_key, made_total, add_at_once, bound_turn, lock_row, add_refusals,
                            insert_refusals };
struct StoreValues {
    SQLBIGINT add_kib = 0;
    SQLBIGINT limit_kib = 0;
    SQLBIGINT room_kib = 0;   // set by the statement: the limit less the KiB added
    SQL_DATE_STRUCT day{};
    OdbcKey key{};
    // The windows: which are limited, their limits and first days, and the
    // engine (MariaDB and MySQL read the table they update only through a
    // derived table).
    bool limited[kWindowCount] = {};
    SQLBIGINT window_limit_kib[kWindowCount] = {};
    SQLBIGINT window_room_kib[kWindowCount] = {};   // set by the statement
    SQL_DATE_STRUCT window_first[kWindowCount] = {};
    SQL_DATE_STRUCT window_last[kWindowCount] = {};
    DbEngine engine = DbEngine::unknown;
    bool sent = false;   // set by the statement: its text went to the server
    bool session_lock = false;   // set by odbc_lock_key: a lock that outlives the transaction is held (GET_LOCK)
};
// Runs `which` on `table` (a plain name) with `values` bound; false with
// `failure` set. The statement stays open for its row count or its row.
// add_at_once is the add as one text that bounds its own waits, for a
// session left unbounded (odbc_connect), on the engines adds_at_once names;
// bound_turn bounds a PostgreSQL transaction's waits, first in it.
bool adds_at_once(DbEngine engine, bool windows);
bool odbc_store_statement(const OdbcSession& s, StoreStatement which, const char* table, StoreValues* values,
                          StoreFailure* failure);

// The key's lock on `s`, for the rest of the transaction: its row of the
// lock table written (MariaDB and MySQL, where the table is there: every
// node of a cluster orders it); the engine's own lock held
// (StoreStatement::lock_key; MariaDB's and MySQL's GET_LOCK where the lock
// table is not, `session_lock` then set); not to be had on this engine (none
// known: the add goes on with its row's lock alone); or failed (`failure`
// told: another run held it past its wait, a race on the lock row, or the
// statement failed).
enum class KeyLockResult { row_written, held, not_here, failed };
KeyLockResult odbc_lock_key(const OdbcSession& s, const char* table, StoreValues* v, StoreFailure* failure);

// Every statement on the table, as its text for the engine found; the
// parameters it takes, in order, follow each name. Its reads of rows give
// the columns usage_key, day, kib.
enum class TableSql {
    add,                // the conditional add: KiB, key, day, room under the limit
    day_total,          // a key's total of a day: key, day
    insert,             // a day's first row: key, day, KiB
    span_rows,          // every key's rows of a span of days: first day, last day
    key_span_rows,      // one key's rows of a span: key, first day, last day
    reset_span,         // a key's days back to 0: key, first day, last day
    count_before,       // how many rows of days before a day: day
    prune_batch,        // at most kPruneBatchRows rows of days before a day: day
    count_day,          // the rows of one day: day
    delete_day,         // the rows of one day: day
    describe_columns,   // no row, the three columns
    describe_any,       // no row, every column
    create,             // the table, as --create-table makes it (empty: an engine not known)
    // The farm's refusals, in the optional column `refused`:
    count_refusal,      // one more on the day's row: key, day
    insert_refusal,     // the day's row of a key refused on its first request: key, day
    span_refusals,      // every key's refusals of a span: first day, last day
    describe_refused,   // no row, the column `refused` (an error without it)
    row_refused,        // the refusals of a key's day: key, day
    add_refusals,       // count_refusal of many: count, count, key, day
    insert_refusals,    // insert_refusal of many: key, day, count
    lock_key,           // the key's lock (StoreStatement::lock_key): key
    lock_row,           // MariaDB's and MySQL's key's row of the lock table, written: key
    create_lock,        // the lock table, as --create-table makes it (MariaDB and MySQL; empty: none)
    describe_lock,      // no row, the lock table's columns (MariaDB and MySQL)
    release_key,        // MariaDB's and MySQL's, which outlives the transaction: key
    made_total,         // a row that only refusals made, now a total (an add of 0 KiB): key, day
    reset_span_refused, // reset_span of the rows that are totals, each then a total whatever made it: key, first day, last day
    span_totals,        // span_rows without the rows only refusals made: first day, last day
    key_span_totals,    // key_span_rows likewise: key, first day, last day
};
constexpr SQLLEN kPruneBatchRows = 5000;
constexpr size_t kTableSqlRoom = 1536;
static_assert(kTableSqlRoom <= kStoreLineRoom, "a statement fits in a line of the store's");
// The text of `which` on `table` into `out` (kTableSqlRoom); false when the
// engine has no such statement here (the caller says so) or it would not fit.
bool table_sql(TableSql which, DbEngine engine, const char* table, char* out);

// The statement that gives `column` ("usage_key", "day" or "kib") of
// `table` the type --create-table gives it, in the engine's own words;
// false for an engine not known.
bool column_fix_sql(DbEngine engine, const char* table, const char* column, char* out);

// The statement that adds the farm's refusals to a table made before them
// (the column `refused`); false for an engine not known.
bool refused_column_sql(DbEngine engine, const char* table, char* out);
