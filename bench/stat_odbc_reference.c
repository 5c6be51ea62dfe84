/* The floor of an IpDailyStat view over a database: a bare client that loads
 * the same driver manager, connects with the same string, runs the view's
 * SELECT with the same bound days and reads every row, and nothing else.
 *
 *   stat_odbc_reference CONNECTION TABLE FIRST LAST
 * the rows of the days FIRST to LAST (YYYY-MM-DD; one day for today's table);
 * prints the number of rows read.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sql.h>
#include <sqlext.h>

typedef SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE *);
typedef SQLRETURN (*SetAttr)(SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*DriverConnect)(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *,
                                   SQLUSMALLINT);
typedef SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR *, SQLINTEGER);
typedef SQLRETURN (*BindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                   SQLPOINTER, SQLLEN, SQLLEN *);
typedef SQLRETURN (*BindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
typedef SQLRETURN (*Fetch)(SQLHSTMT);

static int ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

static SQL_DATE_STRUCT parse_day(const char *text) {
    int y = 0, m = 0, d = 0;
    sscanf(text, "%d-%d-%d", &y, &m, &d);
    SQL_DATE_STRUCT day = {(SQLSMALLINT)y, (SQLUSMALLINT)m, (SQLUSMALLINT)d};
    return day;
}

int main(int argc, char **argv) {
    if (argc != 5) return 2;
    void *lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 1;
    AllocHandle alloc = (AllocHandle)dlsym(lib, "SQLAllocHandle");
    SetAttr env_attr = (SetAttr)dlsym(lib, "SQLSetEnvAttr"), dbc_attr = (SetAttr)dlsym(lib, "SQLSetConnectAttr");
    DriverConnect connect = (DriverConnect)dlsym(lib, "SQLDriverConnect");
    ExecDirect exec = (ExecDirect)dlsym(lib, "SQLExecDirect");
    BindParameter bind = (BindParameter)dlsym(lib, "SQLBindParameter");
    BindCol bind_col = (BindCol)dlsym(lib, "SQLBindCol");
    Fetch fetch = (Fetch)dlsym(lib, "SQLFetch");
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    env_attr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    alloc(SQL_HANDLE_DBC, env, &dbc);
    dbc_attr(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)2, 0);
    if (!ok(connect(dbc, NULL, (SQLCHAR *)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) return 1;
    alloc(SQL_HANDLE_STMT, dbc, &stmt);

    SQL_DATE_STRUCT first = parse_day(argv[3]), last = parse_day(argv[4]);
    SQLLEN fixed = 0;
    char sql[256];
    snprintf(sql, sizeof sql, "SELECT usage_key, day, kib FROM %s WHERE day >= ? AND day <= ?", argv[2]);
    bind(stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &first, 0, &fixed);
    bind(stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &last, 0, &fixed);
    if (!ok(exec(stmt, (SQLCHAR *)sql, SQL_NTS))) return 1;
    SQLWCHAR key[256];
    SQL_DATE_STRUCT day;
    SQLBIGINT kib = 0, sum = 0;
    SQLLEN key_len = 0, day_len = 0, kib_len = 0;
    bind_col(stmt, 1, SQL_C_WCHAR, key, sizeof key, &key_len);
    bind_col(stmt, 2, SQL_C_TYPE_DATE, &day, sizeof day, &day_len);
    bind_col(stmt, 3, SQL_C_SBIGINT, &kib, sizeof kib, &kib_len);
    long rows = 0;
    SQLRETURN rc;
    while (ok(rc = fetch(stmt))) {
        ++rows;
        sum += kib + key[0] + day.day;
    }
    if (rc != SQL_NO_DATA) return 1;
    printf("%ld rows (%lld)\n", rows, (long long)sum);
    return 0;
}
