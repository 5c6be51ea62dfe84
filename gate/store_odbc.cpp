#include "gate/store_odbc.h"

#include <cstring>
#include <new>

#include "gate/settings.h"
#include "gate/text.h"
#include "gate/utf16.h"
#include "platform/odbc_api.h"
#include "platform/winops.h"

namespace {

// Seconds the driver may wait to log in, and for one statement.
constexpr SQLULEN kLoginTimeoutSeconds = 2;
constexpr SQLULEN kStatementTimeoutSeconds = 1;

// Turns of the check and add before the store gives up: each turn after the
// first follows another run that got between the statements.
constexpr int kTurns = 8;

// Room of one statement's text: the longest table name and the words.
constexpr size_t kSqlRoom = kTableRoom + 160;

// The driver manager's functions the store uses, found by name at run time.
struct Odbc {
    SQLRETURN(SQL_API* alloc_handle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    SQLRETURN(SQL_API* free_handle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN(SQL_API* set_env_attr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN(SQL_API* set_connect_attr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN(SQL_API* driver_connect)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                       SQLSMALLINT*, SQLUSMALLINT);
    SQLRETURN(SQL_API* disconnect)(SQLHDBC);
    SQLRETURN(SQL_API* set_stmt_attr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN(SQL_API* exec_direct)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    SQLRETURN(SQL_API* bind_parameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                       SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN(SQL_API* row_count)(SQLHSTMT, SQLLEN*);
    SQLRETURN(SQL_API* fetch)(SQLHSTMT);
    SQLRETURN(SQL_API* get_data)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN(SQL_API* free_stmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN(SQL_API* get_diag_rec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                     SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN(SQL_API* get_info)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
};

template <typename F>
bool find(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(os_library_symbol(library, name));
    return *out != nullptr;
}

bool load_odbc(Odbc* f) {
    void* lib = os_load_odbc();
    return lib && find(lib, "SQLAllocHandle", &f->alloc_handle) && find(lib, "SQLFreeHandle", &f->free_handle) &&
           find(lib, "SQLSetEnvAttr", &f->set_env_attr) && find(lib, "SQLSetConnectAttr", &f->set_connect_attr) &&
           find(lib, "SQLDriverConnectW", &f->driver_connect) && find(lib, "SQLDisconnect", &f->disconnect) &&
           find(lib, "SQLSetStmtAttr", &f->set_stmt_attr) && find(lib, "SQLExecDirect", &f->exec_direct) &&
           find(lib, "SQLBindParameter", &f->bind_parameter) && find(lib, "SQLRowCount", &f->row_count) &&
           find(lib, "SQLFetch", &f->fetch) && find(lib, "SQLGetData", &f->get_data) &&
           find(lib, "SQLFreeStmt", &f->free_stmt) && find(lib, "SQLGetDiagRecW", &f->get_diag_rec) &&
           find(lib, "SQLGetInfo", &f->get_info);
}

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

void fail_with(StoreFailure* failure, const char* sqlstate, const char* message) {
    (void)join_text(failure->sqlstate, sizeof failure->sqlstate, {sqlstate});
    if (!join_text(failure->message, sizeof failure->message, {message})) failure->message[0] = '\0';
}

// UTF-8 text as the wide calls take it (SQLWCHAR is UTF-16 on both builds).
size_t to_sqlwchar(const char* text, SQLWCHAR* out, size_t room_units) {
    size_t len = strlen(text);
    if (2 * len + 2 > room_units * sizeof(SQLWCHAR)) return 0;
    size_t bytes = utf8_to_utf16(text, len, false, reinterpret_cast<char*>(out));
    out[bytes / 2] = 0;
    return bytes / 2;
}

// One connection and its statement, released on every way out.
struct Session {
    const Odbc* f;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
    explicit Session(const Odbc* functions) : f(functions) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (stmt != SQL_NULL_HSTMT) (void)f->free_handle(SQL_HANDLE_STMT, stmt);
        if (connected) (void)f->disconnect(dbc);
        if (dbc != SQL_NULL_HDBC) (void)f->free_handle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV) (void)f->free_handle(SQL_HANDLE_ENV, env);
    }
};

// The first diagnostic of `handle`: its SQLSTATE and message, in UTF-8.
void take_diagnostic(const Session& s, SQLSMALLINT type, SQLHANDLE handle, const char* connection,
                     StoreFailure* failure) {
    SQLWCHAR state[6] = {}, message[400] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    fail_with(failure, "HY000", "the driver gave no message");
    // The first record that is not a mere warning (class 01) says why; a
    // driver manager may put a warning before it.
    SQLSMALLINT record = 1;
    for (SQLSMALLINT r = 1; r <= 8; ++r) {
        SQLWCHAR probe[6] = {};
        SQLSMALLINT probe_len = 0;
        if (!ok(s.f->get_diag_rec(type, handle, r, probe, &native, nullptr, 0, &probe_len))) break;
        record = r;
        if (!(probe[0] == '0' && probe[1] == '1')) break;
        record = 1;
    }
    if (!ok(s.f->get_diag_rec(type, handle, record, state, &native, message, 400, &len))) return;
    size_t units = len < 0 ? 0 : static_cast<size_t>(len) < 399 ? static_cast<size_t>(len) : 399;
    for (int i = 0; i < 5; ++i) failure->sqlstate[i] = state[i] < 128 ? static_cast<char>(state[i]) : '?';
    failure->sqlstate[5] = '\0';
    char text[400 * 3 + 1];
    size_t n = utf16_to_utf8(reinterpret_cast<const char*>(message), 2 * units, false, text);
    text[n] = '\0';
    // One line for the log: the driver's line ends become blanks.
    for (char* p = text; *p; ++p)
        if (*p == '\r' || *p == '\n' || *p == '\t') *p = ' ';
    hide_password(connection, text);
    if (n >= sizeof failure->message) text[sizeof failure->message - 1] = '\0';
    (void)join_text(failure->message, sizeof failure->message, {text});
}

// The server's own bound on a wait for another session's row lock. A driver
// may not honour the statement time-out (MariaDB's does not), and a run that
// stops waiting must leave no statement behind that could still add its KiB
// once the lock goes: the server gives up itself, after a second. Each
// engine says it its own way; one that is not known keeps its default, and
// the run's own bound still holds.
void bound_lock_waits(const Session& s) {
    char name[64] = {};
    SQLSMALLINT len = 0;
    if (!ok(s.f->get_info(s.dbc, SQL_DBMS_NAME, name, sizeof name - 1, &len))) return;
    const char* sql = nullptr;
    if (strstr(name, "MariaDB") || strstr(name, "MySQL"))
        sql = "SET SESSION innodb_lock_wait_timeout = 1";
    else if (strstr(name, "PostgreSQL"))
        sql = "SET lock_timeout = 1000";
    else if (strstr(name, "SQL Server"))
        sql = "SET LOCK_TIMEOUT 1000";
    if (!sql) return;
    (void)s.f->exec_direct(s.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);   // a default stays
    (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
}

bool connect(Session* s, const char* connection, StoreFailure* failure) {
    const Odbc& f = *s->f;
    if (!ok(f.alloc_handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s->env)) ||
        !ok(f.set_env_attr(s->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !ok(f.alloc_handle(SQL_HANDLE_DBC, s->env, &s->dbc))) {
        fail_with(failure, "HY001", "the driver manager could not make its handles");
        return false;
    }
    // Set before the first call that can wait.
    (void)f.set_connect_attr(s->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    (void)f.set_connect_attr(s->dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    SQLWCHAR wide[kOdbcRoom];
    if (to_sqlwchar(connection, wide, kOdbcRoom) == 0) {
        fail_with(failure, "", "ODBC names no connection");
        return false;
    }
    SQLRETURN rc = f.driver_connect(s->dbc, nullptr, wide, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!ok(rc)) {
        take_diagnostic(*s, SQL_HANDLE_DBC, s->dbc, connection, failure);
        return false;
    }
    s->connected = true;
    if (!ok(f.alloc_handle(SQL_HANDLE_STMT, s->dbc, &s->stmt))) {
        take_diagnostic(*s, SQL_HANDLE_DBC, s->dbc, connection, failure);
        return false;
    }
    (void)f.set_stmt_attr(s->stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kStatementTimeoutSeconds), 0);
    bound_lock_waits(*s);
    return true;
}

// The parameters of the statements, bound from here.
struct Values {
    SQLBIGINT add_kib;
    SQLBIGINT limit_kib;
    SQL_DATE_STRUCT day;
    SQLWCHAR key[256 * 2 + 1];
    SQLLEN key_bytes;
    SQLLEN fixed = 0;
};

enum class Outcome { done, again, failed };

// What a failed statement means: a race to retry (a duplicate key, a
// deadlock or a serialisation failure), or a store that can't be used.
Outcome after_error(const Session& s, const char* connection, StoreFailure* failure) {
    take_diagnostic(s, SQL_HANDLE_STMT, s.stmt, connection, failure);
    (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
    const char* state = failure->sqlstate;
    bool race = strncmp(state, "23", 2) == 0 || strncmp(state, "40", 2) == 0;
    return race ? Outcome::again : Outcome::failed;
}

// Binds the parameters in the order given: 'k' the key, 'd' the day, 'a'
// the KiB to add, 'l' the limit.
bool bind(const Session& s, Values* v, const char* order) {
    SQLUSMALLINT n = 0;
    for (const char* p = order; *p; ++p) {
        ++n;
        SQLRETURN rc = SQL_ERROR;
        if (*p == 'k')
            rc = s.f->bind_parameter(s.stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 255, 0, v->key,
                                     static_cast<SQLLEN>(sizeof v->key), &v->key_bytes);
        else if (*p == 'd')
            rc = s.f->bind_parameter(s.stmt, n, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &v->day, 0,
                                     &v->fixed);
        else
            rc = s.f->bind_parameter(s.stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                     *p == 'a' ? &v->add_kib : &v->limit_kib, 0, &v->fixed);
        if (!ok(rc)) return false;
    }
    return true;
}

// Runs `sql` with the parameters `order`; false with `outcome` set when it failed.
bool run(const Session& s, const char* sql, Values* v, const char* order, const char* connection,
         StoreFailure* failure, Outcome* outcome) {
    (void)s.f->free_stmt(s.stmt, SQL_RESET_PARAMS);
    if (!bind(s, v, order)) {
        *outcome = after_error(s, connection, failure);
        return false;
    }
    SQLRETURN rc = s.f->exec_direct(s.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    if (ok(rc) || rc == SQL_NO_DATA) return true;
    *outcome = after_error(s, connection, failure);
    return false;
}

// One turn of the check and add: the conditional UPDATE, then what the row
// says when it changed none.
Outcome one_turn(const Session& s, const char* table, const DayRequest& request, Values* v, const char* connection,
                 DayAnswer* answer, StoreFailure* failure) {
    char sql[kSqlRoom];
    Outcome outcome = Outcome::failed;
    (void)join_text(sql, sizeof sql, {"UPDATE ", table, " SET kib = kib + ? WHERE usage_key = ? AND day = ? AND kib + ? <= ?"});
    if (!run(s, sql, v, "akdal", connection, failure, &outcome)) return outcome;
    SQLLEN rows = 0;
    if (ok(s.f->row_count(s.stmt, &rows)) && rows == 1) {
        answer->allowed = true;   // the total before it is not needed: nothing is told of it
        return Outcome::done;
    }
    (void)join_text(sql, sizeof sql, {"SELECT kib FROM ", table, " WHERE usage_key = ? AND day = ?"});
    if (!run(s, sql, v, "kd", connection, failure, &outcome)) return outcome;
    SQLBIGINT total = 0;
    SQLLEN indicator = 0;
    SQLRETURN fetched = s.f->fetch(s.stmt);
    bool has_row = ok(fetched) && ok(s.f->get_data(s.stmt, 1, SQL_C_SBIGINT, &total, 0, &indicator)) &&
                   indicator != SQL_NULL_DATA;
    if (!ok(fetched) && fetched != SQL_NO_DATA) return after_error(s, connection, failure);
    (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
    if (has_row) {
        if (fits_limit(total, request.request_kib, request.limit_kib)) {
            // MariaDB counts only rows it changed, and adding 0 changes none:
            // the request fits and is counted as it stands.
            if (request.request_kib == 0) {
                answer->allowed = true;
                return Outcome::done;
            }
            return Outcome::again;   // the row was changed meanwhile (a reset): again
        }
        *answer = {false, true, total};
        return Outcome::done;
    }
    if (!fits_limit(0, request.request_kib, request.limit_kib)) {
        *answer = {false, false, 0};
        return Outcome::done;
    }
    (void)join_text(sql, sizeof sql, {"INSERT INTO ", table, " (usage_key, day, kib) VALUES (?, ?, ?)"});
    if (!run(s, sql, v, "kda", connection, failure, &outcome)) return outcome;   // a duplicate key: again
    answer->allowed = true;
    return Outcome::done;
}

// The check and add over one connection, on the bounded thread.
struct Attempt {
    const OdbcStoreState* state;
    DayRequest request;
    uint64_t start_ms;
    DayAnswer answer;
    StoreFailure failure;
    bool answered;
};

bool check_and_add_now(Attempt* a) {
    const OdbcStoreState& state = *a->state;
    const DayRequest& request = a->request;
    StoreFailure* failure = &a->failure;
    Values v{};
    v.add_kib = request.request_kib;
    v.limit_kib = request.limit_kib;
    v.day = {static_cast<SQLSMALLINT>(request.day.year), static_cast<SQLUSMALLINT>(request.day.month),
             static_cast<SQLUSMALLINT>(request.day.day)};
    size_t units = to_sqlwchar(request.usage_key, v.key, sizeof v.key / sizeof v.key[0]);
    if (units == 0 && request.usage_key[0] != '\0') {
        fail_with(failure, "22001", "the key is too long for the table");
        return false;
    }
    v.key_bytes = static_cast<SQLLEN>(units * sizeof(SQLWCHAR));
    Odbc f{};
    bool loaded = load_odbc(&f);
    *state.loaded = *state.loaded || loaded;
    if (!loaded) {
        fail_with(failure, "", "the ODBC driver manager could not be loaded");
        return false;
    }
    Session s(&f);
    if (!connect(&s, state.connection, failure)) return false;
    for (int turn = 0; turn < kTurns; ++turn) {
        // No write starts past the budget: the waiting run may have given up.
        if (os_monotonic_ms() - a->start_ms > kStoreBudgetMs) {
            fail_with(failure, "HYT00", "the database did not answer in time");
            return false;
        }
        Outcome outcome = one_turn(s, state.table, request, &v, state.connection, &a->answer, failure);
        if (outcome == Outcome::done) return true;
        if (outcome == Outcome::failed) return false;
    }
    return false;   // `failure` holds the last race's diagnostic
}

void run_attempt(void* context) {
    auto* a = static_cast<Attempt*>(context);
    a->answered = check_and_add_now(a);
}

bool check_and_add_odbc(const TotalsStore& store, const DayRequest& request, DayAnswer* answer,
                        StoreFailure* failure) {
    const auto& state = *static_cast<const OdbcStoreState*>(store.state);
    *answer = {false, false, 0};
    if (!is_table_name(state.table)) {
        fail_with(failure, "", "ODBC_TABLE is not a plain table name: the store is not used");
        return false;
    }
    // On a thread of its own, so that no driver can hold the run past its
    // bound: some wait for a server's greeting with no time-out of their own.
    auto* a = new (std::nothrow) Attempt{&state, request, os_monotonic_ms(), {false, false, 0}, {}, false};
    if (!a) {
        fail_with(failure, "HY001", "no memory for the database's work");
        return false;
    }
    switch (os_run_bounded(run_attempt, a, kStoreHardLimitMs)) {
        case BoundedRun::finished: break;
        case BoundedRun::not_started:
            delete a;
            fail_with(failure, "", "no thread for the database's work");
            return false;
        case BoundedRun::timed_out:   // `a` stays with the work; the process ends with the run
            *state.abandoned = true;
            fail_with(failure, "HYT00", "the database did not answer in time");
            return false;
    }
    bool answered = a->answered;
    *answer = a->answer;
    *failure = a->failure;
    delete a;
    return answered;
}

// The value of `key` ("PWD", "Password") in a connection string, braced or
// plain, as `begin`/`len`; false when it has none.
bool find_value(const char* connection, const char* key, const char** begin, size_t* len) {
    size_t key_len = strlen(key);
    for (const char* p = connection; *p;) {
        while (*p == ' ' || *p == ';') ++p;
        const char* name = p;
        while (*p && *p != '=' && *p != ';') ++p;
        const char* name_end = p;
        while (name_end > name && name_end[-1] == ' ') --name_end;
        if (*p != '=') continue;
        ++p;
        const char* value = p;
        if (*p == '{') {   // braced: "}}" stands for '}'
            ++value;
            ++p;
            while (*p && !(*p == '}' && p[1] != '}')) p += *p == '}' ? 2 : 1;
        } else {
            while (*p && *p != ';') ++p;
        }
        const char* value_end = p;
        if (*p == '}') ++p;
        if (static_cast<size_t>(name_end - name) == key_len) {
            char name_text[16];
            memcpy(name_text, name, key_len);
            name_text[key_len] = '\0';
            if (equals_nocase(name_text, key)) {
                *begin = value;
                *len = static_cast<size_t>(value_end - value);
                return true;
            }
        }
    }
    return false;
}

// Every occurrence of the `len` bytes of `secret` in `text` becomes stars
// (as many as fit where it stood, at most three), in place.
void mask(char* text, const char* secret, size_t len) {
    if (len == 0) return;
    size_t n = strlen(text);
    size_t out = 0;
    for (size_t i = 0; i < n;) {
        if (i + len <= n && memcmp(text + i, secret, len) == 0) {
            memcpy(text + out, "***", 3 <= len ? 3 : len);
            out += 3 <= len ? 3 : len;
            i += len;
        } else {
            text[out++] = text[i++];
        }
    }
    text[out] = '\0';
}

}  // namespace

void hide_password(const char* connection, char* text) {
    for (const char* key : {"PWD", "Password"}) {
        const char* value = nullptr;
        size_t len = 0;
        if (find_value(connection, key, &value, &len)) mask(text, value, len);
    }
}

TotalsStore odbc_store(const OdbcStoreState* state) { return {check_and_add_odbc, state}; }
