#include "store/odbc/session.h"

#include <cstdio>
#include <cstring>

#include "core/connection.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/utf16.h"
#include "platform/winops.h"

namespace {

template <typename F>
bool find(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(os_library_symbol(library, name));
    return *out != nullptr;
}

// The server's own bounds. A driver may not honour the statement time-out
// (MariaDB's does not): the server itself gives up a wait for another
// session's row lock after a second, and MariaDB's for a table lock
// (LOCK TABLES) and any statement after `statement_seconds` (maria_bounds).
// MariaDB's session is strict, so a value the table can't hold is an error,
// never cut, and reads committed rows (PostgreSQL's and SQL Server's default): an
// UPDATE that finds no row then locks no gap that another run's INSERT of
// the day's first row would deadlock on, and a DELETE lets go of the rows it
// only looked at. In the same statement: it costs no round trip of its own.
// Each engine says it its own way, in one statement; one that is not known
// keeps its defaults, and the caller's own bound still holds.
void bound_server_waits(const OdbcSession& s, SQLULEN statement_seconds) {
    char sql[256];
    char lock[kNumberRoom], lock_ms[kNumberRoom], maria[192];
    format_u32(kLockWaitSeconds, 1, lock);
    format_u32(kLockWaitSeconds * 1000, 1, lock_ms);
    bool known = true;
    switch (odbc_engine(s)) {
        case DbEngine::mariadb:
            known = maria_bounds(statement_seconds, maria, sizeof maria) &&
                    join_text(sql, sizeof sql, {"SET SESSION ", maria, ", tx_isolation = 'READ-COMMITTED'"});
            break;
        case DbEngine::mysql:   // MySQL has no bound on any statement, and no sleeping trigger runs past the thread's
            known = join_text(sql, sizeof sql,
                              {"SET SESSION innodb_lock_wait_timeout = ", lock, ", lock_wait_timeout = ", lock,
                               ", sql_mode = CONCAT(@@SESSION.sql_mode, ',STRICT_ALL_TABLES'), "
                               "transaction_isolation = 'READ-COMMITTED'"});
            break;
        case DbEngine::sqlserver: known = join_text(sql, sizeof sql, {"SET LOCK_TIMEOUT ", lock_ms}); break;
        case DbEngine::postgresql:   // bounded in each statement's text instead (local_bounds)
        case DbEngine::unknown: return;
    }
    if (!known) return;
    (void)s.f->exec_direct(s.stmt, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);   // a default stays
    (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
}


}  // namespace

bool odbc_load(OdbcApi* f) {
    void* lib = os_load_odbc();
    return lib && find(lib, "SQLAllocHandle", &f->alloc_handle) && find(lib, "SQLFreeHandle", &f->free_handle) &&
           find(lib, "SQLSetEnvAttr", &f->set_env_attr) && find(lib, "SQLSetConnectAttr", &f->set_connect_attr) &&
           find(lib, "SQLDriverConnectW", &f->driver_connect) && find(lib, "SQLDisconnect", &f->disconnect) &&
           find(lib, "SQLSetStmtAttr", &f->set_stmt_attr) && find(lib, "SQLExecDirect", &f->exec_direct) &&
           find(lib, "SQLBindParameter", &f->bind_parameter) && find(lib, "SQLBindCol", &f->bind_col) &&
           find(lib, "SQLRowCount", &f->row_count) && find(lib, "SQLFetch", &f->fetch) &&
           find(lib, "SQLGetData", &f->get_data) && find(lib, "SQLFreeStmt", &f->free_stmt) &&
           find(lib, "SQLGetDiagRecW", &f->get_diag_rec) && find(lib, "SQLGetInfo", &f->get_info) &&
           find(lib, "SQLEndTran", &f->end_tran) && find(lib, "SQLDescribeCol", &f->describe_col) &&
           find(lib, "SQLNumResultCols", &f->num_result_cols) && find(lib, "SQLTables", &f->tables) &&
           find(lib, "SQLMoreResults", &f->more_results);
}

bool odbc_ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

void odbc_fail(StoreFailure* failure, const char* sqlstate, const char* message) {
    failure->native = 0;
    (void)join_text(failure->sqlstate, sizeof failure->sqlstate, {sqlstate});
    if (!join_text(failure->message, sizeof failure->message, {message})) failure->message[0] = '\0';
}

void format_failure(const char* head, const StoreFailure& failure, char* out, size_t room) {
    bool state = failure.sqlstate[0] != '\0';
    (void)join_text(out, room, {head, state ? "SQLSTATE " : "", failure.sqlstate, state ? ", " : "", failure.message});
}

size_t to_sqlwchar(const char* text, SQLWCHAR* out, size_t room_units) {
    size_t len = strlen(text);
    if (2 * len + 2 > room_units * sizeof(SQLWCHAR)) return 0;
    size_t bytes = utf8_to_utf16(text, len, false, reinterpret_cast<char*>(out));
    out[bytes / 2] = 0;
    return bytes / 2;
}

OdbcSession::~OdbcSession() {
    if (stmt != SQL_NULL_HSTMT) (void)f->free_handle(SQL_HANDLE_STMT, stmt);
    if (connected) (void)f->disconnect(dbc);
    if (dbc != SQL_NULL_HDBC) (void)f->free_handle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) (void)f->free_handle(SQL_HANDLE_ENV, env);
}

void odbc_diagnostic(const OdbcSession& s, bool of_connection, StoreFailure* failure) {
    SQLSMALLINT type = of_connection ? SQL_HANDLE_DBC : SQL_HANDLE_STMT;
    SQLHANDLE handle = of_connection ? static_cast<SQLHANDLE>(s.dbc) : static_cast<SQLHANDLE>(s.stmt);
    SQLWCHAR state[6] = {}, message[400] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    odbc_fail(failure, "HY000", "the driver gave no message");
    // The first record that is not a mere warning (class 01) says why; a
    // driver manager may put a warning before it.
    SQLSMALLINT record = 1;
    for (SQLSMALLINT r = 1; r <= 8; ++r) {
        SQLWCHAR probe[6] = {};
        SQLSMALLINT probe_len = 0;
        if (!odbc_ok(s.f->get_diag_rec(type, handle, r, probe, &native, nullptr, 0, &probe_len))) break;
        record = r;
        if (!(probe[0] == '0' && probe[1] == '1')) break;
        record = 1;
    }
    if (!odbc_ok(s.f->get_diag_rec(type, handle, record, state, &native, message, 400, &len))) return;
    size_t units = len < 0 ? 0 : static_cast<size_t>(len) < 399 ? static_cast<size_t>(len) : 399;
    for (int i = 0; i < 5; ++i) failure->sqlstate[i] = state[i] < 128 ? static_cast<char>(state[i]) : '?';
    failure->native = native;
    failure->sqlstate[5] = '\0';
    char text[400 * 3 + 1];
    size_t n = utf16_to_utf8(reinterpret_cast<const char*>(message), 2 * units, false, text);
    text[n] = '\0';
    // One line for the log: the driver's line ends become blanks.
    for (char* p = text; *p; ++p)
        if (*p == '\r' || *p == '\n' || *p == '\t') *p = ' ';
    hide_password(s.connection, text);
    if (n >= sizeof failure->message) text[sizeof failure->message - 1] = '\0';
    (void)join_text(failure->message, sizeof failure->message, {text});
}

void odbc_info(const OdbcSession& s, SQLUSMALLINT what, char* out, size_t room) {
    SQLSMALLINT len = 0;
    out[0] = '\0';
    if (room < 2 || !odbc_ok(s.f->get_info(s.dbc, what, out, static_cast<SQLSMALLINT>(room - 1), &len))) out[0] = '\0';
    out[room - 1] = '\0';
}

DbEngine odbc_engine(const OdbcSession& s) {
    char name[64];
    odbc_info(s, SQL_DBMS_NAME, name, sizeof name);
    if (strstr(name, "MariaDB")) return DbEngine::mariadb;
    if (strstr(name, "MySQL")) {
        char version[64];
        odbc_info(s, SQL_DBMS_VER, version, sizeof version);
        return strstr(version, "MariaDB") ? DbEngine::mariadb : DbEngine::mysql;
    }
    if (strstr(name, "PostgreSQL")) return DbEngine::postgresql;
    if (strstr(name, "SQL Server")) return DbEngine::sqlserver;
    return DbEngine::unknown;
}

void engine_version(DbEngine engine, const char* driver_version, char* out, size_t room) {
    // Up to four dot-separated numbers, then anything (a build, a name).
    unsigned long parts[4] = {};
    int count = 0;
    const char* p = driver_version;
    while (count < 4 && *p >= '0' && *p <= '9') {
        unsigned long value = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
            if (++digits <= 9) value = value * 10 + static_cast<unsigned long>(*p - '0');
        parts[count++] = value;
        if (count == 4 || *p != '.' || p[1] < '0' || p[1] > '9') break;
        ++p;
    }
    if (count < 2) {
        (void)join_text(out, room, {driver_version});
        return;
    }
    if (engine == DbEngine::postgresql && count == 3 && parts[0] >= 10 && parts[1] == 0) {
        parts[1] = parts[2];   // 15.0.18: major 15, minor 18
        count = 2;
    }
    char numbers[4][24];
    for (int i = 0; i < count; ++i) snprintf(numbers[i], sizeof numbers[i], "%lu", parts[i]);
    (void)join_text(out, room, {numbers[0], ".", numbers[1], count > 2 ? "." : "", count > 2 ? numbers[2] : "",
                                count > 3 ? "." : "", count > 3 ? numbers[3] : "", p});
}

bool odbc_connect(OdbcSession* s, SQLULEN login_seconds, SQLULEN statement_seconds, StoreFailure* failure) {
    const OdbcApi& f = *s->f;
    if (!odbc_ok(f.alloc_handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s->env)) ||
        !odbc_ok(f.set_env_attr(s->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !odbc_ok(f.alloc_handle(SQL_HANDLE_DBC, s->env, &s->dbc))) {
        odbc_fail(failure, "HY001", "the driver manager could not make its handles");
        return false;
    }
    // Set before the first call that can wait.
    (void)f.set_connect_attr(s->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(login_seconds), 0);
    (void)f.set_connect_attr(s->dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(login_seconds), 0);
    SQLWCHAR wide[kOdbcRoom];
    if (to_sqlwchar(s->connection, wide, kOdbcRoom) == 0) {
        odbc_fail(failure, "", "ODBC names no connection");
        return false;
    }
    SQLRETURN rc = f.driver_connect(s->dbc, nullptr, wide, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!odbc_ok(rc)) {
        odbc_diagnostic(*s, true, failure);
        return false;
    }
    s->connected = true;
    if (!odbc_ok(f.alloc_handle(SQL_HANDLE_STMT, s->dbc, &s->stmt))) {
        odbc_diagnostic(*s, true, failure);
        return false;
    }
    if (statement_seconds) odbc_bound_session(*s, statement_seconds);
    return true;
}

void odbc_bound_session(const OdbcSession& s, SQLULEN statement_seconds) {
    // psqlODBC bounds a query by a session's SET statement_timeout, which
    // would stay on a pooler's server connection too.
    if (odbc_engine(s) == DbEngine::postgresql) {
        s.local_bounds = statement_seconds;
        return;
    }
    (void)s.f->set_stmt_attr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(statement_seconds), 0);
    bound_server_waits(s, statement_seconds);
}

namespace {

// A bounded PostgreSQL session's statement with its bounds before it
// (IpDailyStat's reads and tries of writes: no transaction made to write);
// how many bound statements come before its own, 0 when it did not fit.
int with_local_bounds(const OdbcSession& s, const char* sql, char* out, size_t room) {
    char bounds[256];
    int count = pg_local_bounds(s.local_bounds, false, bounds, sizeof bounds);
    return count && join_text(out, room, {bounds, "; ", sql}) ? count : 0;
}

}  // namespace

bool maria_bounds(SQLULEN statement_seconds, char* out, size_t room) {
    char seconds[kNumberRoom], lock[kNumberRoom];
    format_u32(static_cast<uint32_t>(statement_seconds), 1, seconds);
    format_u32(kLockWaitSeconds, 1, lock);
    return join_text(out, room, {"innodb_lock_wait_timeout = ", lock, ", lock_wait_timeout = ", lock,
                                 ", max_statement_time = ", seconds,
                                 ", sql_mode = CONCAT(@@SESSION.sql_mode, ',STRICT_ALL_TABLES')"});
}

int pg_local_bounds(SQLULEN statement_seconds, bool writes, char* out, size_t room) {
    char lock_ms[kNumberRoom], statement_ms[kNumberRoom];
    format_u32(kLockWaitSeconds * 1000, 1, lock_ms);
    format_u32(static_cast<uint32_t>(statement_seconds * 1000), 1, statement_ms);
    if (!join_text(out, room, {"SET LOCAL lock_timeout = ", lock_ms, "; SET LOCAL statement_timeout = ", statement_ms,
                               "; SET LOCAL search_path TO DEFAULT", writes ? "; SET LOCAL transaction_read_only = off" : ""}))
        return 0;
    return writes ? 4 : 3;
}

SQL_DATE_STRUCT odbc_day(const CivilDate& day) {
    return {static_cast<SQLSMALLINT>(day.year), static_cast<SQLUSMALLINT>(day.month),
            static_cast<SQLUSMALLINT>(day.day)};
}

bool odbc_bind_text(const OdbcSession& s, SQLUSMALLINT n, SQLWCHAR* text, SQLLEN room, SQLLEN* bytes,
                    SQLULEN column_chars) {
    return odbc_ok(s.f->bind_parameter(s.stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, column_chars, 0, text,
                                       room, bytes));
}

bool odbc_bind_day(const OdbcSession& s, SQLUSMALLINT n, SQL_DATE_STRUCT* day) {
    return odbc_ok(s.f->bind_parameter(s.stmt, n, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, day, 0,
                                       &s.fixed_size));
}

bool odbc_bind_bigint(const OdbcSession& s, SQLUSMALLINT n, SQLBIGINT* value) {
    return odbc_ok(
        s.f->bind_parameter(s.stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, value, 0, &s.fixed_size));
}

bool odbc_exec(const OdbcSession& s, const char* sql, StoreFailure* failure) {
    char bounded[kBoundedSqlRoom];
    int bounds = s.local_bounds ? with_local_bounds(s, sql, bounded, sizeof bounded) : 0;
    if (s.local_bounds && !bounds) {
        odbc_fail(failure, "", "the statement is too long for its bounds");
        return false;
    }
    const char* text = bounds ? bounded : sql;
    SQLRETURN rc = s.f->exec_direct(s.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
    // The caller reads the result of its own statement, after the bounds'.
    for (int i = 0; (odbc_ok(rc) || rc == SQL_NO_DATA) && i < bounds; ++i) {
        rc = s.f->more_results(s.stmt);
        if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;
    }
    if (odbc_ok(rc) || rc == SQL_NO_DATA) return true;
    odbc_diagnostic(s, false, failure);
    (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
    return false;
}

bool odbc_set_autocommit(const OdbcSession& s, bool on) {
    return odbc_ok(s.f->set_connect_attr(s.dbc, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0));
}

bool odbc_end(const OdbcSession& s, bool commit, StoreFailure* failure) {
    if (odbc_ok(s.f->end_tran(SQL_HANDLE_DBC, s.dbc, commit ? SQL_COMMIT : SQL_ROLLBACK))) return true;
    odbc_diagnostic(s, true, failure);
    return false;
}

void odbc_reset(const OdbcSession& s) {
    (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
    (void)s.f->free_stmt(s.stmt, SQL_RESET_PARAMS);
    (void)s.f->free_stmt(s.stmt, SQL_UNBIND);
}

