#include "store/odbc/statements.h"

#include <cstring>
#include <initializer_list>

#include "core/decision.h"
#include "core/text.h"

namespace {

// A window's total on its other days, as an expression: the sum of the
// key's rows from the window's first day to its last, the request's day
// left out. Inside the UPDATE of the same table MariaDB and MySQL take it
// only from a derived table.
bool put_past_sum(char* out, const char* table, bool derived, const char* alias) {
    const char* sum = "SELECT COALESCE(SUM(kib), 0) FROM ";
    const char* where = " WHERE usage_key = ? AND day >= ? AND day <= ? AND day <> ?";
    size_t at = strlen(out);
    if (!derived) return join_text(out + at, kTableSqlRoom - at, {"(", sum, table, where, ")"});
    return join_text(out + at, kTableSqlRoom - at,
                     {"(SELECT s FROM (SELECT COALESCE(SUM(kib), 0) AS s FROM ", table, where, ") AS ", alias, ")"});
}

const char* const kPastAlias[kWindowCount] = {"past_week", "past_month"};

// What a statement's parameter binds: the key, the day, the KiB to add, the
// room under the day's limit for them; and of a window its room, its first
// day and its last.
enum class Param : uint8_t { key, day, add_kib, room_kib, window_room, window_first, window_last };
struct BoundParam {
    Param what;
    Window window;   // for the window's own
};
// A statement's parameters, in the order of its text's '?'.
struct Params {
    static constexpr size_t kMost = 24;
    BoundParam at[kMost];
    size_t count = 0;
    bool put(Param what, Window window = kWeek) {
        if (count == kMost) return false;
        at[count++] = {what, window};
        return true;
    }
    bool put_all(std::initializer_list<Param> list) {
        for (Param what : list)
            if (!put(what)) return false;
        return true;
    }
};

// The parameters of the gate's statements that are one text of
// table_sql each; false for the others.
bool plain_params(TableSql which, Params* params) {
    switch (which) {
        case TableSql::add: return params->put_all({Param::add_kib, Param::key, Param::day, Param::room_kib});
        case TableSql::add_refusals: return params->put_all({Param::add_kib, Param::add_kib, Param::key, Param::day});
        case TableSql::insert:
        case TableSql::insert_refusals: return params->put_all({Param::key, Param::day, Param::add_kib});
        case TableSql::day_total:
        case TableSql::count_refusal:
        case TableSql::insert_refusal:
        case TableSql::row_refused:
        case TableSql::made_total: return params->put_all({Param::key, Param::day});
        case TableSql::lock_key:
        case TableSql::lock_row:
        case TableSql::release_key: return params->put(Param::key);
        default: return false;
    }
}

// A window's sum of its other days: key, first day, last day, the day.
bool put_past_params(Params* params, Window w) {
    return params->put(Param::key) && params->put(Param::window_first, w) && params->put(Param::window_last, w) &&
           params->put(Param::day);
}

// The text of the statements with windows, and their parameters.
bool window_statement(TableSql which, const char* table, const StoreValues& v, char* sql, Params* params) {
    bool maria = speaks_mysql(v.engine);
    if (which == TableSql::add_in_windows) {
        if (!table_sql(TableSql::add, v.engine, table, sql) ||
            !params->put_all({Param::add_kib, Param::key, Param::day, Param::room_kib}))
            return false;
        for (Window w : {kWeek, kMonth}) {
            if (!v.limited[w]) continue;
            size_t at = strlen(sql);
            if (!join_text(sql + at, kTableSqlRoom - at, {" AND kib <= ? - "}) ||
                !put_past_sum(sql, table, maria, kPastAlias[w]) || !params->put(Param::window_room, w) ||
                !put_past_params(params, w))
                return false;
        }
        return true;
    }
    // The day's total and both windows' totals before it, in one row.
    if (!join_text(sql, kTableSqlRoom, {"SELECT (SELECT kib FROM ", table, " WHERE usage_key = ? AND day = ?)"}) ||
        !params->put_all({Param::key, Param::day}))
        return false;
    for (Window w : {kWeek, kMonth}) {
        size_t at = strlen(sql);
        if (!join_text(sql + at, kTableSqlRoom - at, {", "}) || !put_past_sum(sql, table, false, nullptr) ||
            !put_past_params(params, w))
            return false;
    }
    return true;
}


// The add as one text for adds_at_once, bounding its own waits. On
// PostgreSQL the bounds come first (SET LOCAL lasts the text's implicit
// transaction, so they hold through a pooler that hands the server
// connection on), then the key's lock where the request has windows (held
// to the text's end, its sums read after it), then the add. MariaDB adds at
// once for the day alone (adds_at_once), its bounds the add's own (SET
// STATEMENT ... FOR), so the session's SET waits for the turns. It runs at
// the server's isolation, which SET STATEMENT can't change: its one-row
// check takes the row's lock for writing (FOR UPDATE), since a shared one
// that two adds on a key both held would deadlock them as each then wrote.
// It changes a row only where the key has one row of the day: on a table
// without its primary key it changes none, and the turns in a transaction
// find out why.
bool at_once_statement(const char* table, const StoreValues& v, char* sql, Params* params) {
    bool maria = v.engine == DbEngine::mariadb;
    bool windows = v.limited[kWeek] || v.limited[kMonth];
    char lock[kTableSqlRoom] = "", add[kTableSqlRoom], bounds[256];
    if (windows && (!table_sql(TableSql::lock_key, v.engine, table, lock) || !params->put(Param::key)))
        return false;
    bool formed = windows ? window_statement(TableSql::add_in_windows, table, v, add, params)
                          : table_sql(TableSql::add, v.engine, table, add) &&
                                params->put_all({Param::add_kib, Param::key, Param::day, Param::room_kib});
    const char* count = maria ? " AND (SELECT n FROM (SELECT COUNT(*) AS n FROM " : " AND (SELECT COUNT(*) FROM ";
    const char* count_end =
        maria ? " WHERE usage_key = ? AND day = ? FOR UPDATE) AS one_row) = 1" : " WHERE usage_key = ? AND day = ?) = 1";
    formed = formed && params->put_all({Param::key, Param::day});
    if (maria)
        return formed && maria_bounds(kStatementTimeoutSeconds, bounds, sizeof bounds) &&
               join_text(sql, kTableSqlRoom, {"SET STATEMENT ", bounds, " FOR ", add, count, table, count_end});
    return formed && pg_local_bounds(kStatementTimeoutSeconds, true, bounds, sizeof bounds) &&
           join_text(sql, kTableSqlRoom, {bounds, "; ", lock, windows ? "; " : "", add, count, table, count_end});
}

// Room for a text with its values in it: the key's form twice, each byte
// as two hex digits.
constexpr size_t kValuesSqlRoom = kTableSqlRoom + 2 * (2 * kTableKeyRoom + 16);

// A value of the add at once as a literal of MariaDB's text, into `out`:
// the key as the hex digits of its form's UTF-8 bytes, so that no byte of
// it is read as SQL, the day and the KiB formed from their numbers. False
// for a value the add at once does not take, or where it did not fit.
bool put_literal(BoundParam param, const StoreValues& v, char* out, size_t room) {
    char number[kWideNumberRoom], iso[kIsoDateRoom];
    switch (param.what) {
        case Param::key: {
            static const char kHead[] = "_utf8mb4 X'";
            const size_t head = sizeof kHead - 1, n = strlen(v.key.form);
            if (head + 2 * n + 2 > room) return false;
            memcpy(out, kHead, head);
            char* digits = out + head;
            for (size_t i = 0; i < n; ++i) {
                auto c = static_cast<unsigned char>(v.key.form[i]);
                digits[2 * i] = kHexDigits[c >> 4];
                digits[2 * i + 1] = kHexDigits[c & 15];
            }
            memcpy(digits + 2 * n, "'", 2);
            return true;
        }
        case Param::day:
            format_iso_date({v.day.year, v.day.month, v.day.day}, iso);
            return join_text(out, room, {"DATE'", iso, "'"});
        case Param::add_kib:
        case Param::room_kib: {
            SQLBIGINT value = param.what == Param::add_kib ? v.add_kib : v.room_kib;
            format_u64(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), 1, number);
            return join_text(out, room, {value < 0 ? "-" : "", number});
        }
        default: return false;
    }
}

// `sql` with each '?' in turn replaced by the literal of its parameter, into
// `out` (kValuesSqlRoom). The gate's texts have no '?' but their parameters.
bool with_values(const char* sql, const Params& params, const StoreValues& v, char* out) {
    size_t at = 0, next = 0;
    for (const char* p = sql; *p; ++p) {
        if (*p != '?') {
            if (at + 1 >= kValuesSqlRoom) return false;
            out[at++] = *p;
            continue;
        }
        if (next == params.count || !put_literal(params.at[next++], v, out + at, kValuesSqlRoom - at)) return false;
        at += strlen(out + at);
    }
    out[at] = '\0';
    return next == params.count;
}

// Binds the parameter `n` as `param` says, from `v`.
bool bind_param(const OdbcSession& s, SQLUSMALLINT n, BoundParam param, StoreValues* v) {
    switch (param.what) {
        case Param::key: return odbc_bind_key(s, n, &v->key);
        case Param::day: return odbc_bind_day(s, n, &v->day);
        case Param::add_kib: return odbc_bind_bigint(s, n, &v->add_kib);
        case Param::room_kib: return odbc_bind_bigint(s, n, &v->room_kib);
        case Param::window_room: return odbc_bind_bigint(s, n, &v->window_room_kib[param.window]);
        case Param::window_first: return odbc_bind_day(s, n, &v->window_first[param.window]);
        case Param::window_last: return odbc_bind_day(s, n, &v->window_last[param.window]);
    }
    return false;
}

}  // namespace

bool odbc_store_statement(const OdbcSession& s, TableSql which, const char* table, StoreValues* v,
                          StoreFailure* failure) {
    // The check compares the total with the room under the limit for the
    // KiB to add, so no total, however near the top of a BIGINT, can
    // overflow in it.
    char sql[kTableSqlRoom];
    Params params;
    bool formed = false;
    if (which == TableSql::add_in_windows || which == TableSql::window_totals) {
        formed = window_statement(which, table, *v, sql, &params);
    } else if (which == TableSql::bound_turn) {
        formed = pg_local_bounds(kStatementTimeoutSeconds, true, sql, sizeof sql) != 0;
    } else if (which == TableSql::add_at_once) {
        formed = adds_at_once(v->engine, v->limited[kWeek] || v->limited[kMonth]) && at_once_statement(table, *v, sql, &params);
    } else {
        // The key's locks are each engine's own; the rest are the same on every one.
        bool key_lock = which == TableSql::lock_key || which == TableSql::release_key || which == TableSql::lock_row;
        formed = plain_params(which, &params) && table_sql(which, key_lock ? v->engine : DbEngine::unknown, table, sql);
    }
    if (!formed) {
        odbc_fail(failure, "", which == TableSql::lock_key ? "the database is of a kind the gate has no key lock for"
                                                                 : "ODBC_TABLE is too long");
        return false;
    }
    odbc_reset(s);
    // The rooms the decision's rule gives (room_under), never a room of the
    // statement's own.
    uint32_t add = v->add_kib < 0 ? 0 : v->add_kib > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v->add_kib);
    v->room_kib = room_under(v->limit_kib, add);
    for (int w = 0; w < kWindowCount; ++w) v->window_room_kib[w] = room_under(v->window_limit_kib[w], add);
    // MariaDB's connector sends a text without parameters as it stands; its
    // prepared statement would not hold the add's bound (SET STATEMENT).
    if (which == TableSql::add_at_once && v->engine == DbEngine::mariadb) {
        char text[kValuesSqlRoom];
        if (!with_values(sql, params, *v, text)) {
            odbc_fail(failure, "", "ODBC_TABLE is too long");
            return false;
        }
        v->sent = true;
        return odbc_exec(s, text, failure);
    }
    for (size_t i = 0; i < params.count; ++i) {
        if (!bind_param(s, static_cast<SQLUSMALLINT>(i + 1), params.at[i], v)) {
            odbc_diagnostic(s, false, failure);
            return false;
        }
    }
    v->sent = true;
    return odbc_exec(s, sql, failure);
}

// PostgreSQL takes the add at once with or without windows (the key's lock
// in the add's own text), MariaDB for the day alone (the key's lock of a
// window is a row the add's own transaction must write); other engines
// bound the session and add in a transaction.
bool adds_at_once(DbEngine engine, bool windows) {
    return engine == DbEngine::postgresql || (engine == DbEngine::mariadb && !windows);
}

namespace {

// The key column's type, as each engine must have it: binary collations
// that pad no blanks, so 'abc' and 'abc ' stay two keys, and so do keys
// that differ in letter case or an accent.
const char* key_column_type(DbEngine engine) {
    switch (engine) {
        case DbEngine::postgresql: return "VARCHAR(255)";
        case DbEngine::mariadb: return "VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin";
        case DbEngine::mysql: return "VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_bin";
        case DbEngine::sqlserver: return "NVARCHAR(255) COLLATE Latin1_General_100_BIN2";
        case DbEngine::unknown: break;
    }
    return nullptr;
}

}  // namespace

bool column_fix_sql(DbEngine engine, const char* table, const char* column, char* out) {
    const char* key = key_column_type(engine);
    if (!key) return false;
    bool is_key = strcmp(column, "usage_key") == 0;
    const char* type = is_key ? key : strcmp(column, "day") == 0 ? "DATE" : "BIGINT";
    auto put = [out](std::initializer_list<const char*> parts) { return join_text(out, kTableSqlRoom, parts); };
    switch (engine) {
        case DbEngine::postgresql: return put({"ALTER TABLE ", table, " ALTER COLUMN ", column, " TYPE ", type});
        case DbEngine::mariadb:
        case DbEngine::mysql: return put({"ALTER TABLE ", table, " MODIFY ", column, " ", type, " NOT NULL"});
        case DbEngine::sqlserver: return put({"ALTER TABLE ", table, " ALTER COLUMN ", column, " ", type, " NOT NULL"});
        case DbEngine::unknown: break;
    }
    return false;
}

bool refused_column_sql(DbEngine engine, const char* table, char* out) {
    if (engine == DbEngine::unknown) return false;
    return join_text(out, kTableSqlRoom, {"ALTER TABLE ", table, engine == DbEngine::sqlserver ? " ADD" : " ADD COLUMN",
                                          " refused BIGINT NOT NULL DEFAULT 0"});
}

namespace {

// Each statement's text goes into `out` (kTableSqlRoom).
struct SqlOut {
    char* out;
    bool put(std::initializer_list<const char*> parts) const { return join_text(out, kTableSqlRoom, parts); }
};

// The key's locks, each engine's own, named after the key in a name space
// of the gate's own; each waits as long as a row's lock may
// (kLockWaitSeconds). MariaDB's and MySQL's GET_LOCK outlives the
// transaction; their lock table is written in it.
bool lock_sql(TableSql which, DbEngine engine, const char* t, SqlOut o) {
    bool maria = speaks_mysql(engine);
    char seconds[kNumberRoom], ms[kNumberRoom];
    format_u32(kLockWaitSeconds, 1, seconds);
    format_u32(kLockWaitSeconds * 1000, 1, ms);
    switch (which) {
        case TableSql::lock_key:
            if (engine == DbEngine::postgresql)
                return o.put({"SELECT 1 FROM pg_advisory_xact_lock(hashtext('ipdailylim'), hashtext(?))"});
            if (maria) return o.put({"SELECT GET_LOCK(CONCAT('ipdailylim:', MD5(?)), ", seconds, ")"});
            // SQL Server's batch says nothing of its own statements before
            // its one row (its count stays on for the add's after it).
            if (engine == DbEngine::sqlserver)
                return o.put({"SET NOCOUNT ON; DECLARE @held int; EXEC @held = sp_getapplock @Resource = ?, @LockMode = "
                              "'Exclusive', @LockOwner = 'Transaction', @LockTimeout = ", ms, "; SET NOCOUNT OFF; "
                              "SELECT CASE WHEN @held >= 0 THEN 1 ELSE 0 END"});
            return false;
        case TableSql::release_key: return maria && o.put({"DO RELEASE_LOCK(CONCAT('ipdailylim:', MD5(?)))"});
        // A write that always changes the row: a cluster certifies changed rows alone.
        case TableSql::lock_row:
            return maria && o.put({"INSERT INTO ", t, kLockTableSuffix,
                                   " (usage_key, turns) VALUES (?, 1) ON DUPLICATE KEY UPDATE turns = 1 - turns"});
        case TableSql::create_lock:
            return maria && o.put({"CREATE TABLE ", t, kLockTableSuffix, " (usage_key ", key_column_type(engine),
                                   " NOT NULL, turns BIGINT NOT NULL, PRIMARY KEY (usage_key)) ENGINE=InnoDB"});
        case TableSql::describe_lock: return maria && o.put({"SELECT usage_key, turns FROM ", t, kLockTableSuffix, " WHERE 1 = 0"});
        default: return false;
    }
}

// The farm's refusals, in the optional column `refused`. A row that only
// refusals made counts them below 0 and holds 0 KiB: it is no total of the
// day (a refusal makes no statistics file) until an add gives it KiB or a
// reset makes its count positive.
bool refusal_sql(TableSql which, const char* t, SqlOut o) {
    switch (which) {
        case TableSql::count_refusal:
            return o.put({"UPDATE ", t, " SET refused = CASE WHEN refused < 0 THEN refused - 1 ELSE refused + 1 END "
                          "WHERE usage_key = ? AND day = ?"});
        case TableSql::insert_refusal: return o.put({"INSERT INTO ", t, " (usage_key, day, kib, refused) VALUES (?, ?, 0, -1)"});
        case TableSql::add_refusals:
            return o.put({"UPDATE ", t, " SET refused = CASE WHEN refused < 0 THEN refused - ? ELSE refused + ? END "
                          "WHERE usage_key = ? AND day = ?"});
        case TableSql::insert_refusals:
            return o.put({"INSERT INTO ", t, " (usage_key, day, kib, refused) VALUES (?, ?, 0, 0 - ?)"});
        case TableSql::reset_span_refused:
            return o.put({"UPDATE ", t, " SET kib = 0, refused = ABS(refused) WHERE usage_key = ? AND day >= ? AND "
                          "day <= ? AND (kib <> 0 OR refused >= 0)"});
        case TableSql::span_counts:
            return o.put({"SELECT usage_key, day, kib, refused FROM ", t, " WHERE day >= ? AND day <= ?"});
        case TableSql::key_span_counts:
            return o.put({"SELECT usage_key, day, kib, refused FROM ", t, " WHERE usage_key = ? AND day >= ? AND day <= ?"});
        case TableSql::describe_refused: return o.put({"SELECT refused FROM ", t, " WHERE 1 = 0"});
        case TableSql::row_refused: return o.put({"SELECT refused FROM ", t, " WHERE usage_key = ? AND day = ?"});
        case TableSql::made_total:
            return o.put({"UPDATE ", t, " SET refused = -refused WHERE usage_key = ? AND day = ? AND refused < 0"});
        default: return false;
    }
}

// Each engine's bounded DELETE; one this program does not know deletes all at once.
bool prune_sql(DbEngine engine, const char* t, SqlOut o) {
    char rows[kNumberRoom];
    format_u32(static_cast<uint32_t>(kPruneBatchRows), 1, rows);
    if (speaks_mysql(engine)) return o.put({"DELETE FROM ", t, " WHERE day < ? LIMIT ", rows});
    if (engine == DbEngine::postgresql)
        return o.put({"DELETE FROM ", t, " WHERE ctid IN (SELECT ctid FROM ", t, " WHERE day < ? LIMIT ", rows, ")"});
    if (engine == DbEngine::sqlserver) return o.put({"DELETE TOP (", rows, ") FROM ", t, " WHERE day < ?"});
    return o.put({"DELETE FROM ", t, " WHERE day < ?"});
}

// The table, as --create-table makes it; none for an engine not known.
bool create_sql(DbEngine engine, const char* t, SqlOut o) {
    const char* key = key_column_type(engine);
    if (!key) return false;
    const char* dot = strchr(t, '.');
    const char* bare = dot ? dot + 1 : t;   // the constraint's name, without the schema
    const char* columns = " NOT NULL, day DATE NOT NULL, kib BIGINT NOT NULL, refused BIGINT NOT NULL DEFAULT 0, ";
    if (engine == DbEngine::sqlserver)
        return o.put({"CREATE TABLE ", t, " (usage_key ", key, columns, "CONSTRAINT pk_", bare, " PRIMARY KEY (usage_key, day))"});
    return o.put({"CREATE TABLE ", t, " (usage_key ", key, columns, "PRIMARY KEY (usage_key, day))",
                  speaks_mysql(engine) ? " ENGINE=InnoDB" : ""});
}

}  // namespace

bool table_sql(TableSql which, DbEngine engine, const char* table, char* out) {
    const char* t = table;
    SqlOut o{out};
    switch (which) {
        case TableSql::add: return o.put({"UPDATE ", t, " SET kib = kib + ? WHERE usage_key = ? AND day = ? AND kib <= ?"});
        case TableSql::day_total: return o.put({"SELECT kib FROM ", t, " WHERE usage_key = ? AND day = ?"});
        case TableSql::insert: return o.put({"INSERT INTO ", t, " (usage_key, day, kib) VALUES (?, ?, ?)"});
        case TableSql::span_rows: return o.put({"SELECT usage_key, day, kib FROM ", t, " WHERE day >= ? AND day <= ?"});
        case TableSql::key_span_rows:
            return o.put({"SELECT usage_key, day, kib FROM ", t, " WHERE usage_key = ? AND day >= ? AND day <= ?"});
        case TableSql::reset_span:
            return o.put({"UPDATE ", t, " SET kib = 0 WHERE usage_key = ? AND day >= ? AND day <= ?"});
        case TableSql::count_before: return o.put({"SELECT COUNT(*) FROM ", t, " WHERE day < ?"});
        case TableSql::prune_batch: return prune_sql(engine, t, o);
        case TableSql::delete_key_before: return o.put({"DELETE FROM ", t, " WHERE usage_key = ? AND day < ?"});
        case TableSql::delete_day: return o.put({"DELETE FROM ", t, " WHERE day = ?"});
        case TableSql::describe_columns: return o.put({"SELECT usage_key, day, kib FROM ", t, " WHERE 1 = 0"});
        case TableSql::describe_any: return o.put({"SELECT * FROM ", t, " WHERE 1 = 0"});
        case TableSql::create: return create_sql(engine, t, o);
        case TableSql::clock:
            if (engine == DbEngine::postgresql) return o.put({"SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) AS BIGINT)"});
            if (speaks_mysql(engine)) return o.put({"SELECT UNIX_TIMESTAMP()"});
            if (engine == DbEngine::sqlserver) return o.put({"SELECT DATEDIFF_BIG(SECOND, '1970-01-01', SYSUTCDATETIME())"});
            return false;
        case TableSql::count_refusal:
        case TableSql::insert_refusal:
        case TableSql::add_refusals:
        case TableSql::insert_refusals:
        case TableSql::reset_span_refused:
        case TableSql::span_counts:
        case TableSql::key_span_counts:
        case TableSql::describe_refused:
        case TableSql::row_refused:
        case TableSql::made_total: return refusal_sql(which, t, o);
        case TableSql::lock_key:
        case TableSql::release_key:
        case TableSql::lock_row:
        case TableSql::create_lock:
        case TableSql::describe_lock: return lock_sql(which, engine, t, o);
        case TableSql::add_in_windows:
        case TableSql::window_totals:
        case TableSql::add_at_once:
        case TableSql::bound_turn: return false;   // formed from a request's values (odbc_store_statement)
    }
    return false;
}
