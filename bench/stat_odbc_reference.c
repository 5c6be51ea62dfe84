/* The floor of an IpDailyStat view over a database: a bare client that loads
 * the same driver manager, connects with the same string, runs the view's
 * SELECT with the same bound days and reads every row, and nothing else.
 *
 *   stat_odbc_reference CONNECTION TABLE FIRST LAST [KEY]
 * the rows of the days FIRST to LAST (YYYY-MM-DD; one day for today's table),
 * of KEY alone where it is given (--key's rows); prints the number of rows
 * read.
 */
#include <stdio.h>
#include <string.h>

#include "odbc_client.h"

static SQL_DATE_STRUCT parse_day(const char *text) {
    int y = 0, m = 0, d = 0;
    sscanf(text, "%d-%d-%d", &y, &m, &d);
    SQL_DATE_STRUCT day = {(SQLSMALLINT)y, (SQLUSMALLINT)m, (SQLUSMALLINT)d};
    return day;
}

int main(int argc, char **argv) {
    if (argc != 5 && argc != 6) return 2;
    struct odbc_client c;
    if (!odbc_client_open(&c, argv[1])) return 1;
    SQLHSTMT stmt = c.stmt;

    SQL_DATE_STRUCT first = parse_day(argv[3]), last = parse_day(argv[4]);
    SQLLEN fixed = 0, key_chars = argc == 6 ? (SQLLEN)strlen(argv[5]) : 0;
    char sql[256];
    snprintf(sql, sizeof sql, "SELECT usage_key, day, kib FROM %s WHERE %sday >= ? AND day <= ?", argv[2],
             argc == 6 ? "usage_key = ? AND " : "");
    SQLUSMALLINT n = 0;
    if (argc == 6) c.bind(stmt, ++n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, argv[5], key_chars, &key_chars);
    c.bind(stmt, ++n, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &first, 0, &fixed);
    c.bind(stmt, ++n, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &last, 0, &fixed);
    if (!odbc_ok(c.exec(stmt, (SQLCHAR *)sql, SQL_NTS))) return 1;
    SQLWCHAR key[256];
    SQL_DATE_STRUCT day;
    SQLBIGINT kib = 0, sum = 0;
    SQLLEN key_len = 0, day_len = 0, kib_len = 0;
    c.bind_col(stmt, 1, SQL_C_WCHAR, key, sizeof key, &key_len);
    c.bind_col(stmt, 2, SQL_C_TYPE_DATE, &day, sizeof day, &day_len);
    c.bind_col(stmt, 3, SQL_C_SBIGINT, &kib, sizeof kib, &kib_len);
    long rows = 0;
    SQLRETURN rc;
    while (odbc_ok(rc = c.fetch(stmt))) {
        ++rows;
        sum += kib + key[0] + day.day;
    }
    if (rc != SQL_NO_DATA) return 1;
    printf("%ld rows (%lld)\n", rows, (long long)sum);
    return 0;
}
