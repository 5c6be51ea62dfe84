/* What the benchmark's bare ODBC clients share: the driver manager loaded
 * at run time as the programs load it, its functions found by name, and one
 * connection with one statement. */
#ifndef BENCH_ODBC_CLIENT_H
#define BENCH_ODBC_CLIENT_H

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

struct odbc_client {
    SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *);
    SQLRETURN (*env_attr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*dbc_attr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*connect)(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *, SQLUSMALLINT);
    SQLRETURN (*exec)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
    SQLRETURN (*bind)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER,
                      SQLLEN, SQLLEN *);
    SQLRETURN (*bind_col)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
    SQLRETURN (*rows)(SQLHSTMT, SQLLEN *);
    SQLRETURN (*more)(SQLHSTMT);
    SQLRETURN (*fetch)(SQLHSTMT);
    SQLRETURN (*free_stmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN (*info)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *);
    SQLRETURN (*disconnect)(SQLHDBC);
    SQLRETURN (*free_handle)(SQLSMALLINT, SQLHANDLE);
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
};

static int odbc_ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

/* Loads the driver manager and connects with `connection` (a 2-second
 * login); 0 when either fails. */
static int odbc_client_open(struct odbc_client *c, const char *connection) {
    void *lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 0;
    *(void **)&c->alloc = dlsym(lib, "SQLAllocHandle");
    *(void **)&c->env_attr = dlsym(lib, "SQLSetEnvAttr");
    *(void **)&c->dbc_attr = dlsym(lib, "SQLSetConnectAttr");
    *(void **)&c->connect = dlsym(lib, "SQLDriverConnect");
    *(void **)&c->exec = dlsym(lib, "SQLExecDirect");
    *(void **)&c->bind = dlsym(lib, "SQLBindParameter");
    *(void **)&c->bind_col = dlsym(lib, "SQLBindCol");
    *(void **)&c->rows = dlsym(lib, "SQLRowCount");
    *(void **)&c->more = dlsym(lib, "SQLMoreResults");
    *(void **)&c->fetch = dlsym(lib, "SQLFetch");
    *(void **)&c->free_stmt = dlsym(lib, "SQLFreeStmt");
    *(void **)&c->info = dlsym(lib, "SQLGetInfo");
    *(void **)&c->disconnect = dlsym(lib, "SQLDisconnect");
    *(void **)&c->free_handle = dlsym(lib, "SQLFreeHandle");
    c->alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env);
    c->env_attr(c->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    c->alloc(SQL_HANDLE_DBC, c->env, &c->dbc);
    c->dbc_attr(c->dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)2, 0);
    if (!odbc_ok(c->connect(c->dbc, NULL, (SQLCHAR *)connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) return 0;
    c->alloc(SQL_HANDLE_STMT, c->dbc, &c->stmt);
    return 1;
}

#endif
