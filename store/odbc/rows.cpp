// The table's operations besides the gate's add, over a session that
// IpDailyStat opened: reading spans of rows, a reset, the prune in batches,
// the provenance and --create-table. Each statement is a step of the
// session's watch, so a server that stops answering ends the command.
#include <cstring>
#include <functional>
#include <new>

#include "core/text.h"
#include "core/utf16.h"
#include "platform/winops.h"
#include "store/odbc/odbc_store.h"

namespace {

const OdbcStoreState& table_of(const TotalsStore& store) { return *static_cast<const OdbcStoreState*>(store.state); }

bool not_open(const OdbcStoreState& state, StoreFailure* failure) {
    if (state.session && state.session->connected) return false;
    odbc_fail(failure, "", "the database is not connected");
    return true;
}

// The text of `which` for the session's engine; false with `failure` told.
bool sql_for(const OdbcStoreState& state, TableSql which, char* sql, StoreFailure* failure) {
    if (table_sql(which, odbc_engine(*state.session), state.table, sql)) return true;
    odbc_fail(failure, "", "no such statement for this database");
    return false;
}

// The statement's failure, told by the driver, and the cursor closed.
bool statement_failed(const OdbcSession& s, StoreFailure* failure) {
    if (!failure->sqlstate[0] && !failure->message[0]) odbc_diagnostic(s, false, failure);
    odbc_reset(s);
    return false;
}

// Runs the text of `with`, which reads or writes the column `refused`,
// where the table has the column, else the text of `without` (a table of
// 1.7 has none), its parameters bound by `bind`. Where it is not known yet
// the statement itself tells, once a session: a table without the column
// answers so, and the other text runs; no statement of its own asks.
bool exec_by_column(const OdbcStoreState& state, TableSql with, TableSql without, const std::function<bool()>& bind,
                    StoreFailure* failure) {
    using Column = OdbcStoreState::Column;
    const OdbcSession& s = *state.session;
    char sql[kTableSqlRoom];
    bool first = state.refused_column == Column::unknown;
    for (;;) {
        bool column = state.refused_column != Column::absent;
        if (!sql_for(state, column ? with : without, sql, failure)) return false;
        odbc_reset(s);
        if (!bind()) return statement_failed(s, failure);
        if (odbc_exec(s, sql, failure)) {
            if (column) state.refused_column = Column::present;
            return true;
        }
        if (!column || !first || !says_no_column(*failure)) return statement_failed(s, failure);
        state.refused_column = Column::absent;
        *failure = StoreFailure{};
    }
}

// Rows fetched in one call: the driver manager's and the driver's work of a
// call is paid once a block, a tenth of a large view's reading.
constexpr SQLULEN kFetchBlock = 128;
constexpr size_t kKeyUnits = 2 * kTableKeyChars + 1;

// The columns every reading SELECT gives, a block of rows column by column:
// the key, the day and the KiB (and `refused`, where the statement reads it).
struct TotalRows {
    SQLWCHAR key[kFetchBlock][kKeyUnits];
    SQLLEN key_len[kFetchBlock];
    SQL_DATE_STRUCT day[kFetchBlock];
    SQLLEN day_len[kFetchBlock];
    SQLBIGINT kib[kFetchBlock];
    SQLLEN kib_len[kFetchBlock];
    SQLBIGINT refused[kFetchBlock];
    SQLLEN refused_len[kFetchBlock];
    SQLUSMALLINT status[kFetchBlock];
    SQLULEN fetched;
    char text[kKeyUnits / 2 * 3 + 1 + sizeof kCutMark];   // a row's key as UTF-8, marked when cut
    char decoded[sizeof text];
};

// Row `i`'s stored key as UTF-8 into rows->text, `*n` bytes; a key longer
// than any the gate writes (a column made wider by hand) as far as it was
// read, `*cut` set.
void stored_key(TotalRows* rows, size_t i, size_t* n, bool* cut) {
    const SQLWCHAR* key = rows->key[i];
    SQLLEN len = rows->key_len[i];
    *cut = len == SQL_NO_TOTAL || len >= static_cast<SQLLEN>(sizeof rows->key[i]);
    size_t bytes = *cut ? sizeof rows->key[i] - sizeof(SQLWCHAR) : static_cast<size_t>(len);
    size_t units = bytes / sizeof(SQLWCHAR), ascii = 0;
    while (ascii < units && key[ascii] < 0x80) rows->text[ascii] = static_cast<char>(key[ascii]), ++ascii;
    *n = ascii == units ? units   // the common key, an address: no conversion
                        : utf16_to_utf8(reinterpret_cast<const char*>(key), bytes, false, rows->text);
}

// The statement's columns bound to a block of `rows`; false when the driver
// refused one (the caller then unbinds them all).
bool bind_rows(const OdbcSession& s, bool counts, TotalRows* rows) {
    const OdbcApi& f = *s.f;
    auto attr = [&](SQLINTEGER which, SQLPOINTER value) { return odbc_ok(f.set_stmt_attr(s.stmt, which, value, 0)); };
    return attr(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kFetchBlock)) &&
           attr(SQL_ATTR_ROWS_FETCHED_PTR, &rows->fetched) && attr(SQL_ATTR_ROW_STATUS_PTR, rows->status) &&
           odbc_ok(f.bind_col(s.stmt, 1, SQL_C_WCHAR, rows->key, sizeof rows->key[0], rows->key_len)) &&
           odbc_ok(f.bind_col(s.stmt, 2, SQL_C_TYPE_DATE, rows->day, sizeof rows->day[0], rows->day_len)) &&
           odbc_ok(f.bind_col(s.stmt, 3, SQL_C_SBIGINT, rows->kib, sizeof rows->kib[0], rows->kib_len)) &&
           (!counts || odbc_ok(f.bind_col(s.stmt, 4, SQL_C_SBIGINT, rows->refused, sizeof rows->refused[0],
                                          rows->refused_len)));
}

// The statement back to a row a fetch, as every other read of the session
// binds its columns.
void unbind_rows(const OdbcSession& s) {
    (void)s.f->free_stmt(s.stmt, SQL_UNBIND);
    (void)s.f->set_stmt_attr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    (void)s.f->set_stmt_attr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    (void)s.f->set_stmt_attr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
}

// A row read with its `refused` (0 where the statement reads none): below 0
// where only refusals made the row, which is then no total, as no
// statistics file is; its count goes to a reader that takes refusals.
void take_counts(TotalsReader* reader, const StoredTotal& row, int64_t refused) {
    if (refused != 0 && reader->take_refused)
        reader->take_refused(reader->context, {row.key, row.key_len, row.day, refused < 0 ? -refused : refused});
    if (row.kib != 0 || refused >= 0) reader->take(reader->context, row);
}

// Gives each row of the running statement to `reader`: of `form` alone
// when it is set, since the database's comparison may fold what the key's
// own bytes don't. With `counts`, the statement's fourth column is each
// row's `refused`.
bool take_rows(const OdbcStoreState& state, const char* form, bool counts, TotalsReader* reader, WatchedStep* step,
               StoreFailure* failure) {
    const OdbcSession& s = *state.session;
    auto* rows = new (std::nothrow) TotalRows{};
    if (!rows) return odbc_fail(failure, "HY001", "no memory for the rows"), statement_failed(s, failure);
    SQLLEN coming = -1;
    if (reader->expect && odbc_ok(s.f->row_count(s.stmt, &coming)) && coming > 0)
        reader->expect(reader->context, static_cast<size_t>(coming));
    bool ok = bind_rows(s, counts, rows) || statement_failed(s, failure);
    SQLRETURN rc = SQL_NO_DATA;
    size_t fetched = 0, form_len = form ? strlen(form) : 0;
    while (ok) {
        rows->fetched = 0;
        if (!odbc_ok(rc = s.f->fetch(s.stmt))) break;
        // A long answer that comes is no stall: marked each 4,096 rows.
        if ((fetched + rows->fetched) / 4096 != fetched / 4096) step->mark();
        fetched += rows->fetched;
        for (SQLULEN i = 0; ok && i < rows->fetched && i < kFetchBlock; ++i) {
            if (rows->status[i] == SQL_ROW_NOROW) continue;
            if (rows->status[i] == SQL_ROW_ERROR) {
                ok = statement_failed(s, failure);
                break;
            }
            if (rows->key_len[i] == SQL_NULL_DATA || rows->day_len[i] == SQL_NULL_DATA) {
                char text[200];
                (void)join_text(text, sizeof text, {"the table ", state.table, " holds a row with no key or no day"});
                odbc_fail(failure, "", text);
                ok = statement_failed(s, failure);
                break;
            }
            size_t n = 0, m = 0;
            bool cut = false;
            stored_key(rows, i, &n, &cut);
            if (form && (cut || n != form_len || memcmp(rows->text, form, n) != 0)) continue;
            const char* key = rows->text;
            if (n && rows->text[0] == '%' && key_of_table_form(rows->text, n, rows->decoded, &m))
                key = rows->decoded, n = m;
            if (cut) {
                char* end = const_cast<char*>(key) + n;
                memcpy(end, kCutMark, sizeof kCutMark);
                n += sizeof kCutMark - 1;
            }
            const SQL_DATE_STRUCT& d = rows->day[i];
            StoredTotal total{key, n, days_from_civil({d.year, d.month, d.day}),
                              rows->kib_len[i] == SQL_NULL_DATA ? 0 : static_cast<int64_t>(rows->kib[i])};
            bool refused = counts && rows->refused_len[i] != SQL_NULL_DATA;
            take_counts(reader, total, refused ? static_cast<int64_t>(rows->refused[i]) : 0);
        }
    }
    if (ok && rc != SQL_NO_DATA) ok = statement_failed(s, failure);
    unbind_rows(s);
    delete rows;
    // The cursor is closed by the next statement, if any: freeing what the
    // driver kept of a large answer costs a view as much as a tenth of it.
    return ok;
}

bool read_totals_table(const TotalsStore& store, const char* usage_key, long first_day, long last_day,
                       TotalsReader* reader, StoreFailure* failure) {
    const OdbcStoreState& state = table_of(store);
    if (not_open(state, failure)) return false;
    const OdbcSession& s = *state.session;
    WatchedStep step(state.step_since);
    char form[kTableKeyRoom];
    OdbcKey key;
    SQL_DATE_STRUCT first = odbc_day(civil_from_days(first_day)), last = odbc_day(civil_from_days(last_day));
    if (usage_key && !odbc_set_key(usage_key, &key, failure)) return false;
    if (usage_key) table_key_form(usage_key, form);
    // The rows with their counts of refusals where the table has the
    // column (take_counts tells the totals apart).
    auto bind = [&] {
        SQLUSMALLINT n = 0;
        return (!usage_key || odbc_bind_key(s, ++n, &key)) && odbc_bind_day(s, ++n, &first) && odbc_bind_day(s, ++n, &last);
    };
    if (!exec_by_column(state, usage_key ? TableSql::key_span_counts : TableSql::span_counts,
                        usage_key ? TableSql::key_span_rows : TableSql::span_rows, bind, failure))
        return false;
    bool counts = state.refused_column == OdbcStoreState::Column::present;
    reader->refusals_read = counts && reader->take_refused;
    return take_rows(state, usage_key ? form : nullptr, counts, reader, &step, failure);
}

// Runs `which` with the key and the day bound (or, without a key, the day).
bool run_on_day(const OdbcStoreState& state, TableSql which, OdbcKey* key, SQL_DATE_STRUCT* day,
                StoreFailure* failure) {
    const OdbcSession& s = *state.session;
    char sql[kTableSqlRoom];
    if (!sql_for(state, which, sql, failure)) return false;
    odbc_reset(s);
    SQLUSMALLINT n = 0;
    if (!(!key || odbc_bind_key(s, ++n, key)) || !odbc_bind_day(s, ++n, day) || !odbc_exec(s, sql, failure))
        return statement_failed(s, failure);
    return true;
}

// The rows the statement changed, and its cursor closed.
SQLLEN changed_rows(const OdbcSession& s) {
    SQLLEN rows = 0;
    if (!odbc_ok(s.f->row_count(s.stmt, &rows)) || rows < 0) rows = 0;
    odbc_reset(s);
    return rows;
}

bool reset_total_table(const TotalsStore& store, const char* usage_key, long first_day, long last_day, bool dry_run,
                       ResetAnswer* answer, StoreFailure* failure) {
    const OdbcStoreState& state = table_of(store);
    *answer = {0, 0};
    // The totals the reset finds, read as every view reads them: a row that
    // only refusals made is no total, as no file is, and has nothing to reset.
    TotalsReader reader{[](void* context, const StoredTotal& t) {
                            auto* a = static_cast<ResetAnswer*>(context);
                            a->kib = add_saturating(a->kib, t.kib);
                            ++a->days;
                        },
                        nullptr, answer, 0, 0, nullptr, false};
    if (!read_totals_table(store, usage_key, first_day, last_day, &reader, failure)) return false;
    if (!answer->had_total() || dry_run) return true;
    const OdbcSession& s = *state.session;
    OdbcKey key;
    if (!odbc_set_key(usage_key, &key, failure)) return false;
    SQL_DATE_STRUCT first = odbc_day(civil_from_days(first_day)), last = odbc_day(civil_from_days(last_day));
    WatchedStep step(state.step_since);
    // One statement over the days: a request a gate counts after it adds to
    // the 0. A row that refusals made before its KiB stays a total, of 0.
    if (!exec_by_column(state, TableSql::reset_span_refused, TableSql::reset_span,
                        [&] { return odbc_bind_key(s, 1, &key) && odbc_bind_day(s, 2, &first) && odbc_bind_day(s, 3, &last); },
                        failure))
        return false;
    (void)changed_rows(s);
    return true;
}

// The add of --merge-local in a transaction of its own: the row's total
// grows by `kib`, or the day's first row is made (again when another
// server made it first). The commit decides: one sent and not answered
// leaves the outcome unknown.
// One row's add in a transaction of its own: `update` of the key's day,
// else `insert` of its row; where another server's row came first (a
// duplicate key) the update again, 3 turns at most (`*raced` then set);
// then the commit. `v` holds what the statements bind but the key and day.
bool add_to_row(const OdbcStoreState& state, const char* usage_key, const CivilDate& day, TableSql update,
                TableSql insert, StoreValues* v, AddOutcome* outcome, bool* raced, StoreFailure* failure) {
    *outcome = AddOutcome::not_added;
    *raced = false;
    if (not_open(state, failure)) return false;
    const OdbcSession& s = *state.session;
    v->day = odbc_day(day);
    if (!odbc_set_key(usage_key, &v->key, failure)) return false;
    WatchedStep step(state.step_since);
    if (!odbc_set_autocommit(s, false)) return odbc_fail(failure, "", "the driver takes no transaction"), false;
    bool made = false;
    StoreFailure ignored{};
    for (int turn = 0; turn < 3 && !made; ++turn) {
        step.mark();
        *failure = StoreFailure{};
        SQLLEN rows = 0;
        if (!odbc_store_statement(s, update, state.table, v, failure)) break;
        (void)s.f->row_count(s.stmt, &rows);
        odbc_reset(s);
        made = rows == 1 || odbc_store_statement(s, insert, state.table, v, failure);
        odbc_reset(s);
        if (made) break;
        if (strncmp(failure->sqlstate, "23", 2) != 0) break;
        (void)odbc_end(s, false, &ignored);
        *raced = turn == 2;
    }
    if (!made) {
        (void)odbc_end(s, false, &ignored);
        (void)odbc_set_autocommit(s, true);
        return false;
    }
    step.mark();
    bool committed = odbc_end(s, true, failure);
    (void)odbc_set_autocommit(s, true);
    *outcome = committed ? AddOutcome::added : AddOutcome::unknown;
    return committed;
}

bool add_refusals_table(const TotalsStore& store, const char* usage_key, const CivilDate& day, int64_t count,
                        bool* kept, AddOutcome* outcome, StoreFailure* failure) {
    // The day's row takes them, or a row of them alone (a row that only
    // refusals made).
    StoreValues v;
    v.add_kib = count;
    bool raced = false;
    *kept = true;
    if (add_to_row(table_of(store), usage_key, day, TableSql::add_refusals, TableSql::insert_refusals, &v,
                   outcome, &raced, failure))
        return true;
    *kept = !says_no_column(*failure);
    return false;
}

bool add_total_table(const TotalsStore& store, const char* usage_key, const CivilDate& day, int64_t kib,
                     AddOutcome* outcome, StoreFailure* failure) {
    StoreValues v;
    v.add_kib = kib;
    v.limit_kib = INT64_MAX;
    bool raced = false;
    if (add_to_row(table_of(store), usage_key, day, TableSql::add, TableSql::insert, &v, outcome, &raced,
                   failure))
        return true;
    // A row of the key and day all three times, whose update found no room:
    // the total would pass the top of a BIGINT.
    if (raced) odbc_fail(failure, "22003", "the total would pass the largest the table holds");
    return false;
}

// "N rows of days before YYYY-MM-DD <verb> from <table>".
void rows_line(const OdbcStoreState& state, int64_t rows, long oldest_kept, const char* verb, PruneReporter* reporter) {
    char count[kWideNumberRoom], iso[kIsoDateRoom], line[kStoreLineRoom];
    format_u64(static_cast<uint64_t>(rows < 0 ? 0 : rows), 1, count);
    format_iso_date(civil_from_days(oldest_kept), iso);
    (void)join_text(line, sizeof line,
                    {count, rows == 1 ? " row" : " rows", " of days before ", iso, verb, state.table});
    reporter->line(reporter->context, line, false);
}

bool prune_totals_table(const TotalsStore& store, long oldest_kept, bool dry_run, PruneReporter* reporter,
                        StoreFailure* failure) {
    const OdbcStoreState& state = table_of(store);
    if (not_open(state, failure)) return false;
    const OdbcSession& s = *state.session;
    SQL_DATE_STRUCT day = odbc_day(civil_from_days(oldest_kept));
    WatchedStep step(state.step_since);
    if (dry_run) {
        int64_t count = 0;
        bool found = false;
        if (!run_on_day(state, TableSql::count_before, nullptr, &day, failure) ||
            !fetch_number(s, &count, &found, failure))
            return false;
        rows_line(state, count, oldest_kept, " would be removed from ", reporter);
        return true;
    }
    // In batches, each its own short transaction, so that no gate waits long
    // for a row the prune has locked (the session reads committed rows: a
    // DELETE lets go of those it does not delete). An engine this program
    // does not know gets one DELETE.
    DbEngine engine = odbc_engine(s);
    int64_t rows = 0;
    for (;;) {
        step.mark();
        if (!run_on_day(state, TableSql::prune_batch, nullptr, &day, failure)) return false;
        SQLLEN batch = changed_rows(s);
        rows += batch;
        if (engine == DbEngine::unknown || batch < kPruneBatchRows) break;
    }
    rows_line(state, rows, oldest_kept, " removed from ", reporter);
    return true;
}

void describe_table(const TotalsStore& store, char* out, size_t room) {
    const OdbcStoreState& state = table_of(store);
    out[0] = '\0';
    if (!state.session || !state.session->connected) return;
    const OdbcSession& s = *state.session;
    char database[128], server[128], dbms[64], version[64], driver[128], dsn[128];
    odbc_info(s, SQL_DATABASE_NAME, database, sizeof database);
    odbc_info(s, SQL_SERVER_NAME, server, sizeof server);
    odbc_info(s, SQL_DBMS_NAME, dbms, sizeof dbms);
    char driver_version[64];
    odbc_info(s, SQL_DBMS_VER, driver_version, sizeof driver_version);
    engine_version(odbc_engine(s), driver_version, version, sizeof version);
    odbc_info(s, SQL_DRIVER_NAME, driver, sizeof driver);
    odbc_info(s, SQL_DATA_SOURCE_NAME, dsn, sizeof dsn);
    (void)join_text(out, room, {"table ", state.table, " of database ", database, " on ", server, " (", dbms, " ",
                                version, ", ODBC driver ", driver, dsn[0] ? ", data source " : "", dsn, ")"});
}

// Whether `which` (one of the SELECTs of no row) runs on the table.
bool table_answers(const OdbcStoreState& state, TableSql which, StoreFailure* failure) {
    const OdbcSession& s = *state.session;
    char sql[kTableSqlRoom];
    *failure = StoreFailure{};
    if (!sql_for(state, which, sql, failure)) return false;
    odbc_reset(s);
    if (!odbc_exec(s, sql, failure)) return statement_failed(s, failure);
    odbc_reset(s);
    return true;
}

// The database's answer as a line's end: "SQLSTATE xxxxx, message".
void put_answer(char* line, const char* head, const StoreFailure& failure) {
    format_failure(head, failure, line, kStoreLineRoom);
}

// The lock table beside the totals' where the engine orders a window's adds
// by it (MariaDB and MySQL), unless it exists; what was done, for the line
// into `done` (kStoreLineRoom; "" for nothing), or false with the line told.
bool create_lock_table(const OdbcStoreState& state, char* done, char* line) {
    done[0] = '\0';
    StoreFailure failure{};
    char sql[kTableSqlRoom];
    if (!table_sql(TableSql::create_lock, odbc_engine(*state.session), state.table, sql) ||
        table_answers(state, TableSql::describe_lock, &failure))
        return true;
    failure = StoreFailure{};
    odbc_reset(*state.session);
    if (!odbc_exec(*state.session, sql, &failure)) {
        (void)statement_failed(*state.session, &failure);
        char head[200];
        (void)join_text(head, sizeof head, {"could not create the lock table ", state.table, kLockTableSuffix, ": ", kAnswerHead});
        return put_answer(line, head, failure), false;
    }
    odbc_reset(*state.session);
    (void)join_text(done, kStoreLineRoom,
                    {"; created its lock table, which orders a key's weekly and monthly adds across a cluster's nodes: ", sql});
    return true;
}

StoreCreate create_table(const TotalsStore& store, char* line) {
    const OdbcStoreState& state = table_of(store);
    StoreFailure failure{};
    if (not_open(state, &failure)) return put_answer(line, "", failure), StoreCreate::failed;
    const OdbcSession& s = *state.session;
    WatchedStep step(state.step_since);
    const char* t = state.table;
    char lock[kStoreLineRoom];
    if (table_answers(state, TableSql::describe_columns, &failure)) {
        if (!create_lock_table(state, lock, line)) return StoreCreate::failed;
        (void)join_text(line, kStoreLineRoom, {"the table ", t, " exists already: left as it is", lock});
        return lock[0] ? StoreCreate::created : StoreCreate::exists;
    }
    if (table_answers(state, TableSql::describe_any, &failure)) {
        (void)join_text(line, kStoreLineRoom,
                        {"a table ", t, " exists without the columns usage_key, day and kib: left as it is"});
        return StoreCreate::other_columns;
    }
    char head[200];
    if (!says_no_table(failure)) {
        (void)join_text(head, sizeof head, {"the table ", t, " can't be read: ", kAnswerHead});
        return put_answer(line, head, failure), StoreCreate::failed;
    }
    char dbms[64], sql[kTableSqlRoom];
    odbc_info(s, SQL_DBMS_NAME, dbms, sizeof dbms);
    if (!table_sql(TableSql::create, odbc_engine(s), t, sql)) {
        (void)join_text(line, kStoreLineRoom, {"no CREATE TABLE known for ", dbms, ": the README gives the columns"});
        return StoreCreate::no_sql;
    }
    failure = StoreFailure{};
    odbc_reset(s);
    if (!odbc_exec(s, sql, &failure)) {
        (void)statement_failed(s, &failure);
        (void)join_text(head, sizeof head, {"could not create the table ", t, ": ", kAnswerHead});
        return put_answer(line, head, failure), StoreCreate::failed;
    }
    odbc_reset(s);
    if (!create_lock_table(state, lock, line)) return StoreCreate::failed;
    (void)join_text(line, kStoreLineRoom, {"created the table ", t, " (", dbms, "): ", sql, lock});
    return StoreCreate::created;
}

}  // namespace

bool fetch_number(const OdbcSession& s, int64_t* value, bool* found, StoreFailure* failure) {
    SQLBIGINT number = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc = s.f->fetch(s.stmt);
    *found = odbc_ok(rc) && odbc_ok(s.f->get_data(s.stmt, 1, SQL_C_SBIGINT, &number, 0, &indicator)) &&
             indicator != SQL_NULL_DATA;
    if (!odbc_ok(rc) && rc != SQL_NO_DATA) return statement_failed(s, failure);
    *value = *found ? static_cast<int64_t>(number) : 0;
    odbc_reset(s);
    return true;
}

bool says_no_column(const StoreFailure& failure) {
    return strcmp(failure.sqlstate, "42S22") == 0 || strcmp(failure.sqlstate, "42703") == 0;
}

bool says_no_table(const StoreFailure& failure) {
    for (const char* state : kNoTableStates)
        if (strcmp(failure.sqlstate, state) == 0) return true;
    return false;
}

namespace {

bool read_clock_table(const TotalsStore& store, int64_t* seconds, bool* kept, StoreFailure* failure) {
    const OdbcStoreState& state = table_of(store);
    *kept = false;
    if (not_open(state, failure)) return false;
    const OdbcSession& s = *state.session;
    WatchedStep step(state.step_since);
    char sql[kTableSqlRoom];
    if (!table_sql(TableSql::clock, odbc_engine(s), state.table, sql)) return true;   // an engine not known: no clock
    odbc_reset(s);
    if (!odbc_exec(s, sql, failure)) return statement_failed(s, failure);
    bool found = false;
    if (!fetch_number(s, seconds, &found, failure)) return false;
    *kept = found;
    return true;
}

const TotalsStoreOps kTableOps = {odbc_check_and_add, read_totals_table, reset_total_table, prune_totals_table,
                                  add_total_table, add_refusals_table, nullptr,
                                  describe_table, read_clock_table, create_table};

}  // namespace

TotalsStore odbc_store(OdbcStoreState* state) { return {&kTableOps, state}; }
