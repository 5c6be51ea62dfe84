// One connection to the totals' database through the ODBC driver manager,
// loaded at run time (os_load_odbc), shared by the gate's store and by
// IpDailyStat: loading, connecting within bounds, diagnostics without the
// password, bound parameters. It knows no table: the table's schema and
// statements are odbc_store's. Text goes both ways as UTF-16 (SQLWCHAR on
// both builds) and is UTF-8 here.
#pragma once

#include <cstdint>

#include "core/calendar.h"
#include "core/connection.h"
#include "core/store.h"
#include "platform/odbc_api.h"

// The driver manager's functions, found by name.
struct OdbcApi {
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
    SQLRETURN(SQL_API* bind_col)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN(SQL_API* row_count)(SQLHSTMT, SQLLEN*);
    SQLRETURN(SQL_API* fetch)(SQLHSTMT);
    SQLRETURN(SQL_API* get_data)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN(SQL_API* free_stmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN(SQL_API* get_diag_rec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                     SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN(SQL_API* get_info)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN(SQL_API* end_tran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
    SQLRETURN(SQL_API* describe_col)(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                                     SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);
    SQLRETURN(SQL_API* num_result_cols)(SQLHSTMT, SQLSMALLINT*);
    SQLRETURN(SQL_API* tables)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                               SQLSMALLINT);
    SQLRETURN(SQL_API* more_results)(SQLHSTMT);
};

// Loads the driver manager and finds its functions; false when it can't.
bool odbc_load(OdbcApi* f);

bool odbc_ok(SQLRETURN rc);

// The room of a statement's text with a bounded session's SET LOCAL
// statements before it.
constexpr size_t kBoundedSqlRoom = 2048;

// Seconds the server may wait for another session's lock of a row or a key.
constexpr uint32_t kLockWaitSeconds = 1;

// PostgreSQL's bounds of one transaction, as its SET LOCAL statements, into
// `out` (`room` bytes), separated by "; " with none after the last: a row's
// or a key's lock (kLockWaitSeconds), a statement (`statement_seconds`), the
// schemas of the account's own settings and, with `writes`, a transaction
// that may write, whatever another client of a pooler left on the server
// connection. How many statements that is; 0 when they did not fit.
int pg_local_bounds(SQLULEN statement_seconds, bool writes, char* out, size_t room);

// MariaDB's bounds of a session or of one statement, as the list of
// settings that SET SESSION or SET STATEMENT takes: a row's or a table's
// lock (kLockWaitSeconds), any statement (`statement_seconds`), and a strict
// mode, so that a value the table can't hold is an error, never cut. False
// when they did not fit.
bool maria_bounds(SQLULEN statement_seconds, char* out, size_t room);

// Sets `failure` to `sqlstate` and `message`.
void odbc_fail(StoreFailure* failure, const char* sqlstate, const char* message);

// A failure as one line after `head`: "SQLSTATE xxxxx, message", or the
// message alone, into `out` of `room` bytes. kAnswerHead heads one that is
// the database's own answer.
void format_failure(const char* head, const StoreFailure& failure, char* out, size_t room);
constexpr char kAnswerHead[] = "the database's answer: ";

// One connection and its statement, released on every way out.
struct OdbcSession {
    const OdbcApi* f;
    const char* connection;   // kept for hiding its password in messages
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
    mutable SQLLEN fixed_size = 0;   // the length of fixed-size parameters, read by the driver
    // PostgreSQL's bounds, in seconds a statement, said inside each
    // statement's own text (SET LOCAL) rather than for the session: through
    // a pooler in transaction mode a session's SET stays on whichever
    // server connection served it, for the pooler's next client. 0: none.
    mutable SQLULEN local_bounds = 0;
    OdbcSession(const OdbcApi* functions, const char* connection_text) : f(functions), connection(connection_text) {}
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;
    ~OdbcSession();
};

// Connects with the session's connection string, the login bounded by
// `login_seconds` and each statement by `statement_seconds`, and bounds the
// server's own waits for another session's locks to a second (on
// PostgreSQL in each statement's text, by odbc_exec: local_bounds).
// With `statement_seconds` 0 the session is left unbounded, for a caller
// that bounds its first statement in the statement's own text (which costs
// no round trip of its own) and calls odbc_bound_session before any other.
bool odbc_connect(OdbcSession* s, SQLULEN login_seconds, SQLULEN statement_seconds, StoreFailure* failure);
void odbc_bound_session(const OdbcSession& s, SQLULEN statement_seconds);

// The first diagnostic of the session's statement (or, with `connection`,
// of its connection) that is not a mere warning: its SQLSTATE and message,
// in UTF-8 on one line, with no password in it.
void odbc_diagnostic(const OdbcSession& s, bool of_connection, StoreFailure* failure);

// A text that SQLGetInfo tells, in UTF-8 ("" when the driver tells none).
void odbc_info(const OdbcSession& s, SQLUSMALLINT what, char* out, size_t room);

// UTF-8 text as the wide calls take it; the units written, 0 when it does
// not fit in `room_units` (with its terminator).
size_t to_sqlwchar(const char* text, SQLWCHAR* out, size_t room_units);

SQL_DATE_STRUCT odbc_day(const CivilDate& day);

// Binds parameter `n`: a day, a number, or `units` UTF-16 units of text
// (of `*bytes` bytes, for a column of `column_chars` characters).
bool odbc_bind_text(const OdbcSession& s, SQLUSMALLINT n, SQLWCHAR* text, SQLLEN room, SQLLEN* bytes,
                    SQLULEN column_chars);
bool odbc_bind_day(const OdbcSession& s, SQLUSMALLINT n, SQL_DATE_STRUCT* day);
bool odbc_bind_bigint(const OdbcSession& s, SQLUSMALLINT n, SQLBIGINT* value);

// Runs `sql` with the parameters bound; false with `failure` set (and the
// statement closed) when it failed. SQL_NO_DATA (no row changed) is success.
bool odbc_exec(const OdbcSession& s, const char* sql, StoreFailure* failure);

// Autocommit on or off; false when the driver refuses.
bool odbc_set_autocommit(const OdbcSession& s, bool on);

// Commits (or rolls back) the connection's transaction; false with
// `failure` set to the connection's diagnostic.
bool odbc_end(const OdbcSession& s, bool commit, StoreFailure* failure);

// Closes the statement's cursor and forgets its parameters and columns.
void odbc_reset(const OdbcSession& s);

// The engine the session reached, by SQL_DBMS_NAME (and, for MySQL's
// driver, the version, which names a MariaDB server).
enum class DbEngine { unknown, postgresql, mariadb, mysql, sqlserver };
// MariaDB or MySQL: one dialect wherever the gate's statements differ.
constexpr bool speaks_mysql(DbEngine engine) { return engine == DbEngine::mariadb || engine == DbEngine::mysql; }
DbEngine odbc_engine(const OdbcSession& s);

// The engine's version as the engine writes it, from the driver's
// SQL_DBMS_VER: each number without its padding zeros ("10.11.000019" is
// MariaDB 10.11.19), and PostgreSQL's from 10 on as major.minor ("15.0.18"
// is 15.18). Text of another form is kept as it is.
void engine_version(DbEngine engine, const char* driver_version, char* out, size_t room);
