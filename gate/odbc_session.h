// One connection to the totals' database through the ODBC driver manager,
// loaded at run time (os_load_odbc), shared by the gate's store and by
// IpDailyStat. Every value goes to the database as a bound parameter; the
// table's name is used only when it is a plain name (is_table_name). Text
// goes both ways as UTF-16 (SQLWCHAR on both builds) and is UTF-8 here.
#pragma once

#include <cstdint>

#include "gate/calendar.h"
#include "gate/store.h"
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
};

// Loads the driver manager and finds its functions; false when it can't.
bool odbc_load(OdbcApi* f);

bool odbc_ok(SQLRETURN rc);

// Sets `failure` to `sqlstate` and `message`.
void odbc_fail(StoreFailure* failure, const char* sqlstate, const char* message);

// One connection and its statement, released on every way out.
struct OdbcSession {
    const OdbcApi* f;
    const char* connection;   // kept for hiding its password in messages
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
    mutable SQLLEN fixed_size = 0;   // the length of fixed-size parameters, read by the driver
    OdbcSession(const OdbcApi* functions, const char* connection_text) : f(functions), connection(connection_text) {}
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;
    ~OdbcSession();
};

// Connects with the session's connection string, the login bounded by
// `login_seconds` and each statement by `statement_seconds`, and bounds the
// server's own waits for another session's locks to a second.
bool odbc_connect(OdbcSession* s, SQLULEN login_seconds, SQLULEN statement_seconds, StoreFailure* failure);

// The first diagnostic of the session's statement (or, with `connection`,
// of its connection) that is not a mere warning: its SQLSTATE and message,
// in UTF-8 on one line, with no password in it.
void odbc_diagnostic(const OdbcSession& s, bool of_connection, StoreFailure* failure);

// A text that SQLGetInfo tells, in UTF-8 ("" when the driver tells none).
void odbc_info(const OdbcSession& s, SQLUSMALLINT what, char* out, size_t room);

// UTF-8 text as the wide calls take it; the units written, 0 when it does
// not fit in `room_units` (with its terminator).
size_t to_sqlwchar(const char* text, SQLWCHAR* out, size_t room_units);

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
SQL_DATE_STRUCT odbc_day(const CivilDate& day);

// Binds parameter `n`.
bool odbc_bind_key(const OdbcSession& s, SQLUSMALLINT n, OdbcKey* key);
bool odbc_bind_day(const OdbcSession& s, SQLUSMALLINT n, SQL_DATE_STRUCT* day);
bool odbc_bind_bigint(const OdbcSession& s, SQLUSMALLINT n, SQLBIGINT* value);

// Runs `sql` with the parameters bound; false with `failure` set (and the
// statement closed) when it failed. SQL_NO_DATA (no row changed) is success.
bool odbc_exec(const OdbcSession& s, const char* sql, StoreFailure* failure);

// The store's three statements, as the gate runs them (and IpDailyStat
// --check tries them): the conditional add, the day's total, the day's
// first row (its kib is `add_kib`).
enum class StoreStatement { add, total, insert };
struct StoreValues {
    SQLBIGINT add_kib;
    SQLBIGINT limit_kib;
    SQLBIGINT room_kib;   // set by the statement: the limit less the KiB added
    SQL_DATE_STRUCT day;
    OdbcKey key;
};
// Runs `which` on `table` (a plain name) with `values` bound; false with
// `failure` set. The statement stays open for its row count or its row.
bool odbc_store_statement(const OdbcSession& s, StoreStatement which, const char* table, StoreValues* values,
                          StoreFailure* failure);

// Autocommit on or off; false when the driver refuses.
bool odbc_set_autocommit(const OdbcSession& s, bool on);

// Commits (or rolls back) the connection's transaction; false with
// `failure` set to the connection's diagnostic.
bool odbc_end(const OdbcSession& s, bool commit, StoreFailure* failure);

// Closes the statement's cursor and forgets its parameters and columns.
void odbc_reset(const OdbcSession& s);

// Writes "***" over every occurrence in `text` of the password that
// `connection` holds (PWD= or Password=, plain or in braces), so no message
// of a driver can show it.
void hide_password(const char* connection, char* text);

// The engine the session reached, by SQL_DBMS_NAME.
enum class DbEngine { unknown, postgresql, mariadb, sqlserver };
DbEngine odbc_engine(const OdbcSession& s);
