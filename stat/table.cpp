/*
 * Reads and changes the totals table over ODBC: it opens the session, then runs the statements
 * behind the views, a key's history, reset, prune and the table's creation. The SQL comes from
 * sql_of for the engine in use; start_statement binds and executes it, and the readers and
 * changers around it fetch or count under a Step. They all share the one session and statement
 * handle of the link, so a statement must be done with before the next starts, and open_store must
 * have succeeded before any of them. A watcher running beside them ends the program when a step
 * takes too long.
 */
#include "stat/table.h"

#include <cstring>
#include <functional>
#include <new>

#include "gate/store_odbc.h"
#include "gate/text.h"
#include "gate/utf16.h"
#include "platform/winops.h"
#include "stat/dates.h"
#include "stat/names.h"
#include "stat/output.h"
#include "stat/prune.h"
#include "stat/reset.h"

namespace {

// A statement is bounded as a step of the watch.
constexpr SQLULEN kStatementSeconds = kStatStepBoundMs / 1000;

// Looks every 200 ms and never returns, so a step is ended up to about that much after its bound.
// The StepWatch must live as long as the program.
void watch_steps(void* context) {
    auto* watch = static_cast<StepWatch*>(context);
    for (;;) {
        os_sleep_ms(200);
        uint64_t since = watch->since_ms.load();
        // A start of 0 is taken as no step under way. It is loaded before the clock is read, so
        // the unsigned difference can't wrap for a mark taken from the same clock.
        if (since == 0 || os_monotonic_ms() - since <= kStatStepBoundMs) continue;
        const std::string line = "IpDailyStat: the database did not answer within " +
                                 std::to_string(kStatStepBoundMs / 1000) + " s (a statement waited for a lock, or the "
                                 "server stopped answering)\n";
        os_write_stderr(line.data(), line.size());
        // The thread that runs the statement may be stuck inside the driver and unable to return,
        // so the process is ended from here.
        os_exit_now(1);
    }
}

}  // namespace

// says_no_table searches for this exact "SQLSTATE " prefix followed by the code; change the
// wording in both places. Without a state, the message stands alone.
std::string failure_text(const StoreFailure& failure) {
    return failure.sqlstate[0] ? "SQLSTATE " + std::string(failure.sqlstate) + ", " + failure.message
                               : std::string(failure.message);
}

// An empty string means that no such statement is known for the link's engine; create_table relies
// on that.
std::string sql_of(const StoreLink& link, TableSql which) {
    char sql[kTableSqlRoom];
    return table_sql(which, odbc_engine(*link.session), link.table.c_str(), sql) ? std::string(sql) : std::string();
}

namespace {

// What follows a key that was longer than a row's room.
constexpr char kCutKeyMark[] = "...(cut)";

// The columns every reading SELECT gives: the key, the day and the KiB.
struct TotalRow {
    // Counted in UTF-16 units: a character outside the basic plane takes two, and one more unit is
    // for the terminator.
    SQLWCHAR key[2 * kTableKeyChars + 1];
    // The lengths are the driver's indicators, in bytes for the key; they can also be
    // SQL_NULL_DATA, or SQL_NO_TOTAL for text of unknown length.
    SQLLEN key_len;
    SQL_DATE_STRUCT day;
    SQLLEN day_len;
    SQLBIGINT kib;
    SQLLEN kib_len;
};

}  // namespace

// Runs `sql` and leaves its result open on the session's statement for the caller to read. `bind`
// is a function rather than a bound state because the statement is reset first, so the parameters
// have to be bound afresh each time.
bool start_statement(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind,
                     std::string* error) {
    const OdbcSession& s = *link.session;
    StoreFailure failure{};
    odbc_reset(s);
    if (!bind() || !odbc_exec(s, sql.c_str(), &failure)) {
        // A failed `bind` skips the execution and leaves no state in `failure`, so the reason is
        // fetched from the driver here.
        if (!failure.sqlstate[0]) odbc_diagnostic(s, false, &failure);
        return *error = "the database's answer: " + failure_text(failure), false;
    }
    return true;
}

namespace {

// Runs `sql` (its parameters bound by `bind`), tells `expect` how many rows
// the driver says are coming (when it says), and gives each row to `take`.
// False with `error` set when the statement or a fetch fails, or a row is
// not what the table's columns promise.
bool read_rows(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind,
               const std::function<void(size_t rows)>& expect,
               const std::function<void(const std::string& key, long day, int64_t kib)>& take, std::string* error) {
    const OdbcSession& s = *link.session;
    Step step(link);
    StoreFailure failure{};
    // The driver writes into this row at each fetch, so it must stay at one address until the loop
    // ends.
    std::unique_ptr<TotalRow> row(new (std::nothrow) TotalRow{});
    if (!row) return *error = "no memory for the rows", false;
    if (!start_statement(link, sql, bind, error)) return false;
    // Drivers need not know a SELECT's row count in advance; -1 or 0 means that `expect` is not
    // called, and the reading goes on without it.
    SQLLEN coming = -1;
    if (odbc_ok(s.f->row_count(s.stmt, &coming)) && coming > 0) expect(static_cast<size_t>(coming));
    // Columns are bound by position, so every SELECT given to read_rows must yield the key, the
    // day and the KiB in this order.
    if (!odbc_ok(s.f->bind_col(s.stmt, 1, SQL_C_WCHAR, row->key, sizeof row->key, &row->key_len)) ||
        !odbc_ok(s.f->bind_col(s.stmt, 2, SQL_C_TYPE_DATE, &row->day, sizeof row->day, &row->day_len)) ||
        !odbc_ok(s.f->bind_col(s.stmt, 3, SQL_C_SBIGINT, &row->kib, sizeof row->kib, &row->kib_len))) {
        odbc_diagnostic(s, false, &failure);
        odbc_reset(s);
        return *error = "the table's columns can't be read: " + failure_text(failure), false;
    }
    std::string key;
    // One UTF-16 unit becomes at most three bytes of UTF-8, and a surrogate pair four for its two
    // units, so three bytes a unit and a terminator are enough.
    char text[sizeof row->key / 2 * 3 + 1], decoded[sizeof text];
    SQLRETURN rc;
    size_t fetched = 0;
    while (odbc_ok(rc = s.f->fetch(s.stmt))) {
        if (++fetched % 4096 == 0) step.mark();   // a long answer that comes is no stall
        // A row without a key or day can't be placed and ends the read with an error; a row
        // without KiB merely counts as 0, below.
        if (row->key_len == SQL_NULL_DATA || row->day_len == SQL_NULL_DATA) {
            odbc_reset(s);
            return *error = "the table " + link.table + " holds a row with no key or no day", false;
        }
        // A key longer than any the gate writes (a column made wider by
        // hand) is shown as far as it was read, and marked.
        bool cut = row->key_len == SQL_NO_TOTAL || row->key_len >= static_cast<SQLLEN>(sizeof row->key);
        // A cut key fills the buffer up to its terminator, so room for N units holds N - 1 units
        // of text. A length equal to the buffer's size counts as cut too, since the terminator
        // needs its place.
        size_t bytes = cut ? sizeof row->key - sizeof(SQLWCHAR) : static_cast<size_t>(row->key_len);
        size_t units = bytes / sizeof(SQLWCHAR), ascii = 0;
        while (ascii < units && row->key[ascii] < 0x80) text[ascii] = static_cast<char>(row->key[ascii]), ++ascii;
        // If the loop met a unit of 0x80 or more, the whole key is converted again from its start,
        // over what the loop had copied.
        size_t n = ascii == units ? units   // the common key, an address: no conversion
                                  : utf16_to_utf8(reinterpret_cast<const char*>(row->key), bytes, false, text);
        size_t m = 0;
        // Only text that begins with '%' can be a key's table form. If it does not decode, the
        // text is taken as the key itself.
        if (n && text[0] == '%' && key_of_table_form(text, n, decoded, &m)) key.assign(decoded, m);
        else key.assign(text, n);
        // Added after the decoding, so that the mark is never read as part of the table form.
        if (cut) key += kCutKeyMark;
        long day = days_from_civil({row->day.year, row->day.month, row->day.day});
        take(key, day, row->kib_len == SQL_NULL_DATA ? 0 : static_cast<int64_t>(row->kib));
    }
    // The loop stops for the end of the rows and for a failure alike; only SQL_NO_DATA means the
    // answer was complete. On a failure, `take` has already had the earlier rows, so the caller
    // must discard what it gathered.
    if (rc != SQL_NO_DATA) {
        odbc_diagnostic(s, false, &failure);
        odbc_reset(s);
        return *error = "the database's answer: " + failure_text(failure), false;
    }
    // The cursor is closed by the next statement, if any: freeing what the
    // driver kept of a large answer costs a view as much as a tenth of it.
    return true;
}

}  // namespace

bool change_rows(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind, SQLLEN* rows,
                 std::string* error) {
    // The row count is read before the statement is reset, while the result is still there. Its
    // status is ignored: where the driver can't tell, `*rows` may stay 0 though the statement
    // succeeded.
    const OdbcSession& s = *link.session;
    Step step(link);
    if (!start_statement(link, sql, bind, error)) return false;
    *rows = 0;
    (void)s.f->row_count(s.stmt, rows);
    odbc_reset(s);
    return true;
}

// Reads one number from the first row. No row, or a NULL in it, is a success with `*found` false
// and `*value` 0; a failed fetch returns false with `error` set.
bool read_number(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind, int64_t* value,
                 bool* found, std::string* error) {
    const OdbcSession& s = *link.session;
    Step step(link);
    if (!start_statement(link, sql, bind, error)) return false;
    SQLBIGINT number = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc = s.f->fetch(s.stmt);
    *found = odbc_ok(rc) && odbc_ok(s.f->get_data(s.stmt, 1, SQL_C_SBIGINT, &number, 0, &indicator)) &&
             indicator != SQL_NULL_DATA;
    if (!odbc_ok(rc) && rc != SQL_NO_DATA) {
        StoreFailure failure{};
        odbc_diagnostic(s, false, &failure);
        odbc_reset(s);
        return *error = "the database's answer: " + failure_text(failure), false;
    }
    *value = *found ? static_cast<int64_t>(number) : 0;
    odbc_reset(s);
    return true;
}

bool open_store(const GateSettings& settings, StoreLink* link, std::string* error) {
    link->table = settings.odbc_table;
    link->connection = settings.odbc;
    // The settings are checked before the driver manager is loaded, so a mistake in them is told
    // without touching the database.
    if (settings.odbc[0] == '\0') return *error = "the settings name a database (STORE=odbc) but ODBC is empty", false;
    if (settings.store_text_cut) return *error = "ODBC or ODBC_TABLE is longer than the gate reads", false;
    // A table name can't be a bound parameter: it goes into the SQL text itself, so anything but a
    // plain name is refused here.
    if (!is_table_name(settings.odbc_table))
        return *error = "ODBC_TABLE '" + link->table + "' is not a plain table name", false;
    link->loaded = true;   // whatever the loading found, the library may be in
    if (!odbc_load(&link->f)) return *error = "the ODBC driver manager could not be loaded", false;
    // The session keeps using the function table inside `link`, so the link must stay where it is
    // for as long as the session lives.
    link->session.reset(new OdbcSession(&link->f, link->connection.c_str()));
    StoreFailure failure{};
    bool connected = false;
    switch (odbc_open_bounded(link->session.get(), kStatementSeconds, &failure)) {
        case OdbcOpen::connected: connected = true; break;
        case OdbcOpen::failed: *error = "can't reach the database: " + failure_text(failure); break;
        case OdbcOpen::no_thread: return *error = "no thread for the database's work", false;
        case OdbcOpen::timed_out:   // the session stays with the waiting work
            // The opening still runs and uses the session. Releasing it gives up ownership without
            // destroying it, which would pull it from under that work.
            link->abandoned = true;
            (void)link->session.release();
            return *error = "the database did not answer within " + std::to_string(kStoreHardLimitMs) + " ms", false;
    }
    // The watcher runs on for the program's life: a bounded run that is
    // never waited for.
    link->watch = connected ? new (std::nothrow) StepWatch : nullptr;
    // A wait of 0 returns at once while the watcher goes on. If it can't be started, the link
    // simply has no watch, and opening still succeeds.
    if (link->watch && os_run_bounded(watch_steps, link->watch, 0) == BoundedRun::not_started) link->watch = nullptr;
    return connected;
}

std::string store_provenance(const StoreLink& link) {
    const OdbcSession& s = *link.session;
    char database[128], server[128], dbms[64], version[64], driver[128], dsn[128];
    odbc_info(s, SQL_DATABASE_NAME, database, sizeof database);
    odbc_info(s, SQL_SERVER_NAME, server, sizeof server);
    odbc_info(s, SQL_DBMS_NAME, dbms, sizeof dbms);
    odbc_info(s, SQL_DBMS_VER, version, sizeof version);
    odbc_info(s, SQL_DRIVER_NAME, driver, sizeof driver);
    odbc_info(s, SQL_DATA_SOURCE_NAME, dsn, sizeof dsn);
    std::string out = "table " + link.table + " of database " + database + " on " + server + " (" + dbms + " " +
                      version + ", ODBC driver " + driver;
    // The data source is named only when the driver reports one.
    if (dsn[0]) out += ", data source " + std::string(dsn);
    return out + ")";
}

bool table_view(const StoreLink& link, const std::string& stats_dir, const ViewSpan& span, const LimitOf& limit_of,
                FolderView* out, std::string* error) {
    start_view(span, out);
    // The driver reads bound parameters at execution, not when they are bound, so these dates must
    // outlive the call to read_rows.
    SQL_DATE_STRUCT first = odbc_day(civil_from_days(span.earliest())), last = odbc_day(civil_from_days(span.latest()));
    const OdbcSession& s = *link.session;
    bool read = read_rows(
        link, sql_of(link, TableSql::span_rows),
        [&] { return odbc_bind_day(s, 1, &first) && odbc_bind_day(s, 2, &last); },
        [&](size_t rows) {
            // A day of many keys: their rows in one piece, never grown twice over.
            if (span.want_keys && span.earliest() == span.latest() && rows < (size_t{1} << 26)) out->keys.reserve(rows);
        },
        [&](const std::string& key, long day, int64_t kib) { count_total(span, key, day, kib, limit_of, out); }, error);
    // The view is finished only after a complete read, so a failure never passes partial totals on
    // as a view.
    return read && finish_view(stats_dir, span, out, error);
}

bool table_history(const StoreLink& link, const std::string& stats_dir, const std::string& key, long last_day,
                   int count, std::vector<HistoryRow>* out, std::string* error) {
    out->clear();
    // Slot i is the day `last_day - i`, so every day has its row even when the table has none for
    // it.
    for (int i = 0; i < count; ++i) out->push_back({last_day - i, false, 0, -1});
    OdbcKey bound_key;
    if (!odbc_set_key(key.c_str(), &bound_key)) return *error = "the key is too long for the table", false;
    // The key as its rows read back (a long key's head and digest).
    char form[kTableKeyRoom], back[kTableKeyRoom];
    size_t back_len = 0;
    table_key_form(key.c_str(), form);
    // read_rows gives keys back decoded from their table form. Sending the asked key through the
    // same round trip makes the two comparable; a key whose form does not decode is compared as it
    // stands.
    std::string shown = key_of_table_form(form, strlen(form), back, &back_len) ? std::string(back, back_len) : key;
    SQL_DATE_STRUCT first = odbc_day(civil_from_days(last_day - count + 1)), last = odbc_day(civil_from_days(last_day));
    const OdbcSession& s = *link.session;
    if (!read_rows(
            link, sql_of(link, TableSql::key_span_rows),
            [&] { return odbc_bind_key(s, 1, &bound_key) && odbc_bind_day(s, 2, &first) && odbc_bind_day(s, 3, &last); },
            [](size_t) {},
            [&](const std::string& row_key, long day, int64_t kib) {
                // The database's comparison may fold what the key's own bytes don't.
                if (row_key != shown || day > last_day || day <= last_day - count) return;
                // The check above keeps the index within 0 to count - 1: for last_day 200 and
                // count 30, day 171 lands in slot 29 and day 170 is dropped.
                HistoryRow& row = (*out)[static_cast<size_t>(last_day - day)];
                row.counted = true;
                row.kib = kib;
            },
            error))
        return false;
    for (HistoryRow& row : *out) {
        DayRefusals refusals;
        // The refusals come from the logs in `stats_dir`, one day at a time; one unreadable day
        // fails the whole history.
        if (!read_refusals(stats_dir, row.day, &refusals, error)) return false;
        add_history_refusals(refusals, key, &row);
    }
    return true;
}

int table_reset(const StoreLink& link, const std::string& key, bool dry_run) {
    OdbcKey bound_key;
    if (!odbc_set_key(key.c_str(), &bound_key)) return fail("the key is too long for the table");
    SQL_DATE_STRUCT day = odbc_day(civil_from_days(today()));
    const OdbcSession& s = *link.session;
    // Used by both statements below, since each start resets the statement and needs its
    // parameters bound again.
    auto bind_key_day = [&] { return odbc_bind_key(s, 1, &bound_key) && odbc_bind_day(s, 2, &day); };
    int64_t before = 0;
    bool found = false;
    std::string error;
    // Read before the change, because the report tells the KiB that the reset takes away.
    if (!read_number(link, sql_of(link, TableSql::day_total), bind_key_day, &before, &found, &error))
        return fail(error);
    Out out;
    // Without a row there is nothing to set to 0, and the command still succeeds.
    if (!found) {
        out.line(reset_report(key, false, 0, dry_run));
        out.flush();
        return 0;
    }
    if (dry_run) {
        out.line(reset_report(key, true, before, true));
        out.flush();
        return 0;
    }
    // One statement: a request a gate counts after it adds to the 0.
    SQLLEN rows = 0;
    if (!change_rows(link, sql_of(link, TableSql::reset_day), bind_key_day,
                     &rows, &error))
        return fail(error);
    out.line(reset_report(key, true, before, false));
    out.flush();
    return 0;
}

int table_prune(const StoreLink& link, long oldest_kept, bool dry_run) {
    SQL_DATE_STRUCT day = odbc_day(civil_from_days(oldest_kept));
    const OdbcSession& s = *link.session;
    auto bind_day = [&] { return odbc_bind_day(s, 1, &day); };
    std::string error, before = " of days before " + format_day(oldest_kept);
    Out out;
    if (dry_run) {
        int64_t count = 0;
        bool found = false;
        if (!read_number(link, sql_of(link, TableSql::count_before), bind_day, &count, &found,
                         &error))
            return fail(error);
        out.line(std::to_string(count) + (count == 1 ? " row" : " rows") + before + " would be removed from " +
                 link.table + "\n");
    } else {
        // In batches, each its own short transaction, so that no gate waits
        // long for a row the prune has locked (the session reads committed
        // rows: a DELETE lets go of those it does not delete). An engine this
        // program does not know gets one DELETE.
        DbEngine engine = odbc_engine(s);
        // The text is built once for all batches; only the day is bound anew for each.
        std::string sql = sql_of(link, TableSql::prune_batch);
        int64_t rows = 0;
        for (;;) {
            SQLLEN batch = 0;
            if (!change_rows(link, sql, bind_day, &batch, &error)) return fail(error);
            // A driver that can't count may answer with a negative number, which must not lower
            // the sum.
            if (batch > 0) rows += batch;
            // A batch that is not full was the last. Two and a half batches of rows take three
            // rounds; exactly two take three as well, the third removing none. Each round is a
            // step of its own, so the time bound applies to a batch and not to the whole prune.
            if (engine == DbEngine::unknown || batch < kPruneBatchRows) break;
        }
        out.line(std::to_string(rows) + (rows == 1 ? " row" : " rows") + before + " removed from " + link.table + "\n");
    }
    out.flush();
    return 0;
}

std::string create_table_sql(const StoreLink& link) { return sql_of(link, TableSql::create); }

// Runs the statement for the description of its result columns and fetches no row. It also serves
// as a test: it fails when the statement does not suit the table.
bool describe_table(const StoreLink& link, TableSql which, std::vector<Column>* out, std::string* error) {
    const OdbcSession& s = *link.session;
    Step step(link);
    out->clear();
    if (!start_statement(link, sql_of(link, which),
                         [] { return true; }, error))
        return false;
    SQLSMALLINT count = 0;
    (void)s.f->num_result_cols(s.stmt, &count);
    // ODBC numbers result columns from 1. A column that the driver can't describe is left out of
    // the list.
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
        SQLCHAR name[128] = {};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (odbc_ok(s.f->describe_col(s.stmt, i, name, sizeof name, &len, &type, &size, &digits, &nullable)))
            out->push_back({reinterpret_cast<char*>(name), type, size});
    }
    odbc_reset(s);
    return true;
}

// 42S02 is ODBC's state for a table not found, 42P01 PostgreSQL's own code for it. The test reads
// the text that failure_text composed.
bool says_no_table(const std::string& error) {
    return error.find("SQLSTATE 42S02") != std::string::npos || error.find("SQLSTATE 42P01") != std::string::npos;
}

int create_table(const StoreLink& link) {
    std::string error, sql = create_table_sql(link);
    Out out;
    std::vector<Column> columns;
    // Success means that the table is there with the columns the totals need, so creating it again
    // is no error.
    if (describe_table(link, TableSql::describe_columns, &columns, &error)) {
        out.line("the table " + link.table + " exists already: left as it is\n");
        out.flush();
        return 0;
    }
    // The first description failed but this broader one did not: the name is taken by a table of
    // another shape, which must not be touched.
    if (describe_table(link, TableSql::describe_any, &columns, &error))
        return fail("a table " + link.table + " exists without the columns usage_key, day and kib: left as it is");
    // Creation goes on only when the database says that the table is missing. Any other failure,
    // such as a refused permission or a lost connection, says nothing about whether it exists.
    if (!says_no_table(error)) return fail("the table " + link.table + " can't be read: " + error);
    char dbms[64];
    odbc_info(*link.session, SQL_DBMS_NAME, dbms, sizeof dbms);
    // Checked this late so that an engine without a known statement can still be told that the
    // table exists already.
    if (sql.empty()) return fail(std::string("no CREATE TABLE known for ") + dbms + ": the README gives the columns");
    SQLLEN rows = 0;
    if (!change_rows(link, sql, [] { return true; }, &rows, &error))
        return fail("could not create the table " + link.table + ": " + error);
    out.line("created the table " + link.table + " (" + dbms + "): " + sql + "\n");
    out.flush();
    return 0;
}

