/* The floor of an allowed request with the day's totals in a database: what
 * the gate's store does and nothing else. It loads the same driver manager,
 * connects with the same string, bounds lock waits as the gate does, and
 * runs the conditional UPDATE with the same bound values (then, for a day's
 * first request, the SELECT and the INSERT).
 *
 *   odbc_reference CONNECTION TABLE KEY KIB LIMIT
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <sql.h>
#include <sqlext.h>

typedef SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *);
typedef SQLRETURN (*SetAttr)(SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*DriverConnect)(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *,
                                   SQLUSMALLINT);
typedef SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
typedef SQLRETURN (*BindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                   SQLPOINTER, SQLLEN, SQLLEN *);
typedef SQLRETURN (*RowCount)(SQLHSTMT, SQLLEN *);
typedef SQLRETURN (*OneHandle)(SQLHANDLE);
typedef SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE);
typedef SQLRETURN (*FreeStmt)(SQLHSTMT, SQLUSMALLINT);
typedef SQLRETURN (*GetInfo)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *);

static int ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

int main(int argc, char **argv) {
    if (argc != 6) return 2;
    void *lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 1;
    AllocHandle alloc = (AllocHandle)dlsym(lib, "SQLAllocHandle");
    SetAttr env_attr = (SetAttr)dlsym(lib, "SQLSetEnvAttr"), dbc_attr = (SetAttr)dlsym(lib, "SQLSetConnectAttr"),
            stmt_attr = (SetAttr)dlsym(lib, "SQLSetStmtAttr");
    DriverConnect connect = (DriverConnect)dlsym(lib, "SQLDriverConnect");
    ExecDirect exec = (ExecDirect)dlsym(lib, "SQLExecDirect");
    BindParameter bind = (BindParameter)dlsym(lib, "SQLBindParameter");
    RowCount rows = (RowCount)dlsym(lib, "SQLRowCount");
    OneHandle disconnect = (OneHandle)dlsym(lib, "SQLDisconnect");
    FreeHandle free_handle = (FreeHandle)dlsym(lib, "SQLFreeHandle");
    FreeStmt free_stmt = (FreeStmt)dlsym(lib, "SQLFreeStmt");
    GetInfo info = (GetInfo)dlsym(lib, "SQLGetInfo");
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    env_attr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    alloc(SQL_HANDLE_DBC, env, &dbc);
    dbc_attr(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)2, 0);
    if (!ok(connect(dbc, NULL, (SQLCHAR *)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) return 1;
    alloc(SQL_HANDLE_STMT, dbc, &stmt);
    stmt_attr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);
    char name[64] = {0};
    SQLSMALLINT len = 0;
    info(dbc, SQL_DBMS_NAME, name, sizeof name - 1, &len);
    exec(stmt, (SQLCHAR *)(strstr(name, "PostgreSQL") ? "SET lock_timeout = 1000" : "SET SESSION innodb_lock_wait_timeout = 1"),
         SQL_NTS);
    free_stmt(stmt, SQL_CLOSE);

    time_t now = time(NULL);
    struct tm local;
    localtime_r(&now, &local);
    SQL_DATE_STRUCT day = {(SQLSMALLINT)(local.tm_year + 1900), (SQLUSMALLINT)(local.tm_mon + 1), (SQLUSMALLINT)local.tm_mday};
    long long add_arg = 0, limit_arg = 0;
    sscanf(argv[4], "%lld", &add_arg);
    sscanf(argv[5], "%lld", &limit_arg);
    SQLBIGINT add = add_arg, limit = limit_arg;
    SQLLEN key_len = (SQLLEN)strlen(argv[3]), fixed = 0;
    char sql[256];
    snprintf(sql, sizeof sql, "UPDATE %s SET kib = kib + ? WHERE usage_key = ? AND day = ? AND kib + ? <= ?", argv[2]);
    bind(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &add, 0, &fixed);
    bind(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, argv[3], key_len, &key_len);
    bind(stmt, 3, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &day, 0, &fixed);
    bind(stmt, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &add, 0, &fixed);
    bind(stmt, 5, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &limit, 0, &fixed);
    SQLLEN changed = 0;
    if (!ok(exec(stmt, (SQLCHAR *)sql, SQL_NTS)) || !ok(rows(stmt, &changed)) || changed != 1) {
        /* A day's first request: its row. */
        free_stmt(stmt, SQL_RESET_PARAMS);
        snprintf(sql, sizeof sql, "INSERT INTO %s (usage_key, day, kib) VALUES (?, ?, ?)", argv[2]);
        bind(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, argv[3], key_len, &key_len);
        bind(stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &day, 0, &fixed);
        bind(stmt, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &add, 0, &fixed);
        exec(stmt, (SQLCHAR *)sql, SQL_NTS);
    }
    free_handle(SQL_HANDLE_STMT, stmt);
    disconnect(dbc);
    free_handle(SQL_HANDLE_DBC, dbc);
    free_handle(SQL_HANDLE_ENV, env);
    return 0;
}
