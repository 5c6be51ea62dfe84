/*
 * Opens the statistics tool's database connection and runs single statements over it, each bounded
 * by a watch on a second thread. open_store must succeed first: it loads the driver manager,
 * connects, and starts the watch. The other functions that take a link then share its one session
 * and that session's one statement handle, so a result has to be read before the next statement
 * starts. Connection failures are turned into advice by matching SQLSTATEs and message words
 * against what the connection string names.
 */
#include "store/odbc/link.h"

#include <cstring>
#include <functional>
#include <new>

#include "core/text.h"
#include "core/utf16.h"
#include "platform/winops.h"
#include "store/odbc/odbc_store.h"

namespace {

// A statement is bounded as a step of the watch.
constexpr SQLULEN kStatementSeconds = kStatStepBoundMs / 1000;

// Runs on its own thread and polls the shared start time, because the thread inside a driver call
// can't time itself out. It has no way to return, so its StepWatch must never be freed while it
// runs.
void watch_steps(void* context) {
    auto* watch = static_cast<StepWatch*>(context);
    for (;;) {
        os_sleep_ms(200);
        uint64_t since = watch->since_ms.load();
        // The bound itself is still allowed: a step marked at 5000 is let go on at 15000 and ended
        // at the first poll that reads 15001 or more, so up to about 200 ms late.
        if (since == 0 || os_monotonic_ms() - since <= kStatStepBoundMs) continue;
        const std::string line = "IpDailyStat: the database did not answer within " +
                                 std::to_string(kStatStepBoundMs / 1000) + " s (a statement waited for a lock, or the "
                                 "server stopped answering)\n";
        os_write_stderr(line.data(), line.size());
        // The stuck thread may never come back from the driver, so the whole process ends from
        // here with status 1 instead of asking that thread to stop.
        os_exit_now(1);
    }
}

}  // namespace

std::string failure_text(const StoreFailure& failure) {
    // The 32 extra bytes leave room for "SQLSTATE xxxxx, " (16 characters) before a message that
    // fills its own buffer.
    char line[sizeof failure.message + 32];
    format_failure("", failure, line, sizeof line);
    return line;
}

std::string answer_text(const StoreFailure& failure) { return kAnswerHead + failure_text(failure); }

// The engine is read from the open session, so this needs a connected link.
std::string sql_of(const StoreLink& link, TableSql which) {
    char sql[kTableSqlRoom];
    return table_sql(which, odbc_engine(*link.session), link.table.c_str(), sql) ? std::string(sql) : std::string();
}

bool start_statement(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind,
                     StoreFailure* failure) {
    const OdbcSession& s = *link.session;
    // The handle is shared, so what an earlier statement left on it is cleared before new
    // parameters are bound.
    odbc_reset(s);
    if (!bind() || !odbc_exec(s, sql.c_str(), failure)) {
        // A failed bind may have told nothing, so the statement's own diagnostic is read then; a
        // state already told is kept. `failure` must therefore come in with an empty sqlstate, or
        // an old one would hide the new error.
        if (!failure->sqlstate[0]) odbc_diagnostic(s, false, failure);
        return false;
    }
    // The result stays open on the handle for the caller to read.
    return true;
}

// `rows` is written only once the statement has run. A row count the driver refuses to give is no
// failure: the 0 set beforehand then stands.
bool change_rows(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind, SQLLEN* rows,
                 StoreFailure* failure) {
    const OdbcSession& s = *link.session;
    WatchedStep step(step_clock(link));
    if (!start_statement(link, sql, bind, failure)) return false;
    *rows = 0;
    (void)s.f->row_count(s.stmt, rows);
    odbc_reset(s);
    return true;
}

bool read_number(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind, int64_t* value,
                 bool* found, StoreFailure* failure) {
    WatchedStep step(step_clock(link));
    // When the statement fails nothing is fetched, so `value` and `found` tell nothing unless this
    // returns true.
    return start_statement(link, sql, bind, failure) && fetch_number(*link.session, value, found, failure);
}

namespace {

// A key that is absent and one with an empty value both give "", and the callers treat them alike.
std::string value_of(const std::string& connection, const char* key) {
    const char* value = nullptr;
    size_t len = 0;
    return connection_value(connection.c_str(), key, &value, &len) ? std::string(value, len) : std::string();
}

bool mentions(const char* text, const char* what) { return strstr(text, what) != nullptr; }

// The ports the string names: PORT, or those of libpq's options in pqopt
// (where psqlODBC takes a list, one a host of SERVER's).
std::string ports_of(const std::string& connection) {
    std::string port = value_of(connection, "PORT");
    std::string options = value_of(connection, "pqopt");
    // "port=" counts only at the start or after a blank, so one that ends a longer option name is
    // passed over.
    size_t at = options.find("port=");
    while (at != std::string::npos && at > 0 && options[at - 1] != ' ') at = options.find("port=", at + 1);
    if (!port.empty() || at == std::string::npos) return port;
    size_t end = options.find(' ', at);
    // With "host=a,b port=5432,5433 x=1", `at` is 9 and `end` is 23, so 9 characters from 14 are
    // taken: "5432,5433". Without a later blank the rest of the string is taken.
    return options.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// Where an account's data sources and drivers are kept, in each system's words.
#ifdef _WIN32
const char kWhereSources[] = "a System DSN (the 64-bit ODBC Data Sources administrator) serves every account, the FTP "
                             "server's too; a User DSN serves its owner alone";
const char kWhereDrivers[] = "is not installed for 64-bit programs: the ODBC Data Sources administrator's Drivers tab "
                             "lists those that are";
#else
const char kWhereSources[] = "one in /etc/odbc.ini serves every account, the FTP server's too; one in ~/.odbc.ini "
                             "serves its owner alone (odbcinst -j names the files)";
const char kWhereDrivers[] = "is not registered: odbcinst -q -d lists those that are (Debian's odbc-postgresql "
                             "registers {PostgreSQL Unicode}, odbc-mariadb {MariaDB Unicode})";
#endif

}  // namespace

std::string connection_host(const std::string& connection) {
    std::string host = value_of(connection, "SERVER");
    return host.empty() ? value_of(connection, "HOST") : host;
}

std::string connection_ports(const std::string& connection) { return ports_of(connection); }

// The tests go from the most specific cause to the most general and the first match answers, so
// their order matters.
std::string connect_hint(const std::string& connection, const StoreFailure& failure) {
    std::string dsn = value_of(connection, "DSN"), driver = value_of(connection, "DRIVER");
    // IM002 is the driver manager's "data source name not found"; IM003 below is a driver it could
    // not load.
    bool no_source = strcmp(failure.sqlstate, "IM002") == 0;
    if (no_source && !dsn.empty()) return "; the data source '" + dsn + "' is not one this account sees: " + kWhereSources;
    // unixODBC reports a missing driver library under a general state, so its words are looked for
    // too. IM002 without a DSN can only concern the driver.
    bool no_driver = strcmp(failure.sqlstate, "IM003") == 0 || mentions(failure.message, "Can't open lib") ||
                     (no_source && dsn.empty());
    if (no_driver && !driver.empty()) return "; the driver {" + driver + "} " + kWhereDrivers;
    std::string host = value_of(connection, "SERVER");
    if (host.empty()) host = value_of(connection, "HOST");
    std::string port = ports_of(connection);
    std::string where = host + (port.empty() ? " on the driver's default port" : " port " + port);
    // A pooler (PgBouncer) that answered for a database it could not reach:
    // the login is fine, the server behind the pooler is down.
    bool pooler = mentions(failure.message, "pgbouncer cannot connect to server") ||
                  mentions(failure.message, "server_login_retry") || mentions(failure.message, "no more connections allowed");
    // Tested before the login, since a pooler's error can also carry "FATAL:" and would otherwise
    // be blamed on the password.
    if (pooler && !host.empty())
        return "; the pooler at " + where + " answered, and the database server behind it did not: start that "
               "database, or mend the host and port the pooler's [databases] line names for it";
    // A server that answered and refused the login: PostgreSQL's words
    // come under 08001 too, MariaDB's as 28000 or 42000.
    bool refused_login = strcmp(failure.sqlstate, "28000") == 0 || mentions(failure.message, "FATAL:") ||
                         mentions(failure.message, "Access denied") || mentions(failure.message, "Unknown database");
    if (refused_login && !host.empty())
        return "; the database at " + where + " answered and refused the login: check UID, PWD and DATABASE in ODBC, "
               "and what the server allows this account from this host";
    // A server that refused or never answered: where the connection looked.
    bool unreached = strncmp(failure.sqlstate, "08", 2) == 0 || mentions(failure.message, "Can't connect") ||
                     mentions(failure.message, "could not connect") || mentions(failure.message, "refused");
    // A string that names only a DSN keeps its host in the data source's own settings, so there is
    // no address to give.
    if (!unreached || host.empty()) return "";
    // A host list's standby answers, and takes no writes until promoted.
    if (mentions(failure.message, "read-only"))
        return "; of " + where + ", those that answered are standbys that take no writes (promote one to primary)";
    return "; nothing answered at " + where + " (is the database running there, taking connections from this host?)";
}

// The settings are checked before anything is loaded, and each early return sets `error` first,
// then yields false through the comma operator.
bool open_store(const GateSettings& settings, StoreLink* link, std::string* error) {
    link->table = settings.odbc_table;
    link->connection = settings.odbc;
    if (settings.odbc[0] == '\0') return *error = "the settings name a database (STORE=odbc) but ODBC is empty", false;
    if (settings.store_text_cut) return *error = "ODBC or ODBC_TABLE is longer than the gate reads", false;
    if (!is_table_name(settings.odbc_table))
        return *error = "ODBC_TABLE '" + link->table + "' is not a plain table name", false;
    link->loaded = true;   // whatever the loading found, the library may be in
    if (!odbc_load(&link->f)) return *error = "the ODBC driver manager could not be loaded", false;
    // The session calls the driver through link->f, so the link must stay where it is while the
    // session lives.
    link->session.reset(new OdbcSession(&link->f, link->connection.c_str()));
    StoreFailure failure{};
    bool connected = false;
    switch (odbc_open_bounded(link->session.get(), kStatementSeconds, &failure)) {
        case OdbcOpen::connected: connected = true; break;
        case OdbcOpen::failed:
            *error = "can't reach the database: " + failure_text(failure) + connect_hint(link->connection, failure);
            break;
        case OdbcOpen::no_thread: return *error = "no thread for the database's work", false;
        // Releasing instead of destroying keeps the session valid for the thread still inside the
        // driver. That thread also uses link->f, so the link must outlast it; link->session is
        // null from here on.
        case OdbcOpen::timed_out:   // the session stays with the waiting work
            link->abandoned = true;
            (void)link->session.release();
            return *error = "the database did not answer within " + std::to_string(kStoreHardLimitMs) + " ms", false;
    }
    // The watcher runs on for the program's life: a bounded run that is
    // never waited for.
    link->watch = connected ? new (std::nothrow) StepWatch : nullptr;
    // Without memory or a thread for the watcher, the watch is null, step_clock gives null and the
    // steps run unwatched; the connection is still used.
    if (link->watch && os_run_bounded(watch_steps, link->watch, 0) == BoundedRun::not_started) link->watch = nullptr;
    return connected;
}

std::string store_provenance(const StoreLink& link) {
    // The state only borrows the link's strings and session, and the store points at this local
    // state, so neither may outlive the call.
    OdbcStoreState state{link.connection.c_str(), link.table.c_str(), false, false, false};
    state.session = link.session.get();
    TotalsStore store = odbc_store(&state);
    char line[kStoreLineRoom];
    store.ops->describe(store, line, sizeof line);
    return line;
}

std::string create_table_sql(const StoreLink& link) { return sql_of(link, TableSql::create); }

bool describe_table(const StoreLink& link, TableSql which, std::vector<Column>* out, StoreFailure* failure) {
    const OdbcSession& s = *link.session;
    WatchedStep step(step_clock(link));
    out->clear();
    if (!start_statement(link, sql_of(link, which), [] { return true; }, failure)) return false;
    SQLSMALLINT count = 0;
    (void)s.f->num_result_cols(s.stmt, &count);
    // ODBC numbers result columns from 1. If the driver can't give their count it stays 0, and the
    // list comes back empty.
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
        SQLCHAR name[128] = {};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // A column the driver can't describe is left out, so a place in `out` need not match the
        // column's number.
        if (odbc_ok(s.f->describe_col(s.stmt, i, name, sizeof name, &len, &type, &size, &digits, &nullable)))
            out->push_back({reinterpret_cast<char*>(name), type, size});
    }
    odbc_reset(s);
    return true;
}

bool list_tables(const StoreLink& link, size_t most, std::vector<std::string>* out, StoreFailure* failure) {
    const OdbcSession& s = *link.session;
    WatchedStep step(step_clock(link));
    out->clear();
    odbc_reset(s);
    // "%" matches any table name, and the type "TABLE" leaves out views and system tables. They
    // are arrays because ODBC takes these arguments as non-const.
    SQLCHAR any[] = "%", kind[] = "TABLE";
    if (!odbc_ok(s.f->tables(s.stmt, nullptr, 0, nullptr, 0, any, SQL_NTS, kind, SQL_NTS))) {
        // Read before the reset, since a further call on the handle discards its diagnostics.
        odbc_diagnostic(s, false, failure);
        odbc_reset(s);
        return false;
    }
    // The limit is tested first, so no row is fetched once `most` names are held.
    while (out->size() < most && odbc_ok(s.f->fetch(s.stmt))) {
        char name[256];
        SQLLEN len = 0;
        // TABLE_NAME is the result's third column.
        if (odbc_ok(s.f->get_data(s.stmt, 3, SQL_C_CHAR, name, sizeof name, &len)) && len > 0) out->push_back(name);
        // Marks the clock again after each row, so the bound applies to one fetch: 300 rows at 100
        // ms each take 30 s and are not cut off.
        step.mark();
    }
    odbc_reset(s);
    return true;
}
