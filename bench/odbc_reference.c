/* The floor of an allowed request with the day's totals in a database: what
 * the gate's store does and nothing else. It loads the same driver manager,
 * connects with the same string, and runs the conditional UPDATE with the
 * same bound values in autocommit, its lock waits bounded in its own text as
 * the gate bounds them (PostgreSQL's SET LOCAL before it, MariaDB's SET
 * STATEMENT around it: no turn of their own); for a day's first request,
 * then the INSERT. The gate's check that the key has one row of the day,
 * and its transaction where the add at once can't be used, are what the
 * ratio shows.
 *
 *   odbc_reference CONNECTION TABLE KEY KIB LIMIT
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "odbc_client.h"

int main(int argc, char **argv) {
    if (argc != 6) return 2;
    struct odbc_client c;
    if (!odbc_client_open(&c, argv[1])) return 1;
    SQLHSTMT stmt = c.stmt;
    char name[64] = {0};
    SQLSMALLINT len = 0;
    c.info(c.dbc, SQL_DBMS_NAME, name, sizeof name - 1, &len);
    int pg = strstr(name, "PostgreSQL") != NULL;

    time_t now = time(NULL);
    struct tm local;
    localtime_r(&now, &local);
    SQL_DATE_STRUCT day = {(SQLSMALLINT)(local.tm_year + 1900), (SQLUSMALLINT)(local.tm_mon + 1), (SQLUSMALLINT)local.tm_mday};
    long long add_arg = 0, limit_arg = 0;
    sscanf(argv[4], "%lld", &add_arg);
    sscanf(argv[5], "%lld", &limit_arg);
    SQLBIGINT add = add_arg, room = limit_arg - add_arg;
    SQLLEN key_len = (SQLLEN)strlen(argv[3]), fixed = 0;
    char sql[256];
    snprintf(sql, sizeof sql, "%sUPDATE %s SET kib = kib + ? WHERE usage_key = ? AND day = ? AND kib <= ?",
             pg ? "SET LOCAL lock_timeout = 1000; " : "SET STATEMENT innodb_lock_wait_timeout = 1 FOR ", argv[2]);
    c.bind(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &add, 0, &fixed);
    c.bind(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, argv[3], key_len, &key_len);
    c.bind(stmt, 3, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &day, 0, &fixed);
    c.bind(stmt, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &room, 0, &fixed);
    SQLLEN changed = 0;
    int ran = odbc_ok(c.exec(stmt, (SQLCHAR *)sql, SQL_NTS));
    if (ran && pg) ran = odbc_ok(c.more(stmt));   /* the UPDATE's count, after the SET's */
    if (!ran || !odbc_ok(c.rows(stmt, &changed)) || changed != 1) {
        /* A day's first request: its row. */
        c.free_stmt(stmt, SQL_CLOSE);
        c.free_stmt(stmt, SQL_RESET_PARAMS);
        snprintf(sql, sizeof sql, "INSERT INTO %s (usage_key, day, kib) VALUES (?, ?, ?)", argv[2]);
        c.bind(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, argv[3], key_len, &key_len);
        c.bind(stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &day, 0, &fixed);
        c.bind(stmt, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &add, 0, &fixed);
        c.exec(stmt, (SQLCHAR *)sql, SQL_NTS);
    }
    c.free_handle(SQL_HANDLE_STMT, stmt);
    c.disconnect(c.dbc);
    c.free_handle(SQL_HANDLE_DBC, c.dbc);
    c.free_handle(SQL_HANDLE_ENV, c.env);
    return 0;
}
