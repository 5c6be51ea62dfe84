// The statements on the table, each engine's text of each, and the gate's
// statements run with their parameters bound. Every value is bound as a
// parameter (but in MariaDB's add at once, a text the connector sends as it
// stands: there each is a literal formed from its number, the key from its
// bytes' hex digits); the table's name is used only when it is a plain name
// (is_table_name), and every number in a text is formed from its constant.
#pragma once

#include <cstddef>

#include "core/calendar.h"
#include "core/store.h"
#include "store/odbc/key_form.h"
#include "store/odbc/session.h"

// The lock table of MariaDB's and MySQL's windows is the table's name with
// this after it (ipdailylim_usage_lock).
constexpr char kLockTableSuffix[] = "_lock";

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
    delete_key_before,  // a key's rows of days before a day: key, day
    delete_day,         // the rows of one day: day
    describe_columns,   // no row, the three columns
    describe_any,       // no row, every column
    create,             // the table, as --create-table makes it (empty: an engine not known)
    // The farm's refusals, in the optional column `refused`:
    count_refusal,      // one more on the day's row: key, day
    insert_refusal,     // the day's row of a key refused on its first request: key, day
    describe_refused,   // no row, the column `refused` (an error without it)
    row_refused,        // the refusals of a key's day: key, day
    add_refusals,       // count_refusal of many: count, count, key, day
    insert_refusals,    // insert_refusal of many: key, day, count
    lock_key,           // the key's lock, the engine's own (see odbc_store_statement): key
    lock_row,           // MariaDB's and MySQL's key's row of the lock table, written: key
    create_lock,        // the lock table, as --create-table makes it (MariaDB and MySQL; empty: none)
    clock,              // one row, the database's clock in seconds since 1970 UTC (empty: an engine not known)
    describe_lock,      // no row, the lock table's columns (MariaDB and MySQL)
    release_key,        // MariaDB's and MySQL's, which outlives the transaction: key
    made_total,         // a row that only refusals made, now a total (an add of 0 KiB): key, day
    reset_span_refused, // reset_span of the rows that are totals, each then a total whatever made it: key, first day, last day
    span_counts,        // span_rows with each row's `refused`: first day, last day
    key_span_counts,    // key_span_rows likewise: key, first day, last day
    // The gate's own, formed from the request's values (odbc_store_statement
    // alone; table_sql has no text of them):
    add_in_windows,     // add, checking each limited window's room too
    window_totals,      // the day's total and each window's over its other days, in one row
    add_at_once,        // the add as one text that bounds its own waits (adds_at_once)
    bound_turn,         // PostgreSQL's bounds of a transaction, first in it
};
constexpr SQLLEN kPruneBatchRows = 5000;
// Seconds the driver may wait for one of the gate's statements.
constexpr SQLULEN kStatementTimeoutSeconds = 1;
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

// The store's statements, as the gate runs them (and IpDailyStat --check
// tries them): the conditional add, the day's total, the day's first row
// (its kib is `add_kib`); with windows, the add that checks them too and
// the totals that tell which limit a request would pass (each window's
// over its other days, later ones included).
// `lock_key` takes a lock named after the key, the engine's own, for the
// rest of the transaction (MariaDB's and MySQL's, till the session ends):
// the adds of one key on two days of a window wait for each other, as the
// files' lock of the key makes them; its one row says 1 when it is held.
// `lock_row` writes the key's row of the lock table (create_lock) on
// MariaDB and MySQL: two transactions that write it conflict, on one server
// at the row's lock, on a Galera cluster at certification, whichever nodes
// they run on; a node's GET_LOCK would order that node's runs alone.
// `add_refusals` and `insert_refusals` carry `add_kib` refusals at once.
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
bool odbc_store_statement(const OdbcSession& s, TableSql which, const char* table, StoreValues* values,
                          StoreFailure* failure);
