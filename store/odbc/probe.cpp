// --check's tries of the farm's table as the gate uses it: reached, its
// columns and key, the account's rights, what it does with keys, and
// whether it takes transactions. Every row it makes is rolled back.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/winops.h"
#include "store/odbc/link.h"

namespace {

// A key that no FTP client has, and a day no gate writes: the rows --check
// tries its statements on, rolled back.
const char kProbeKey[] = "IpDailyStat --check";
constexpr CivilDate kProbeDay = {1970, 1, 1};

struct ColumnWant {
    const char* name;
    const char* type;   // as the README's tables have it
    bool (*fits)(SQLSMALLINT type, SQLULEN size);
};

bool is_text(SQLSMALLINT type, SQLULEN size) {
    return (type == SQL_VARCHAR || type == SQL_WVARCHAR || type == SQL_CHAR || type == SQL_WCHAR ||
            type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR) &&
           (size == 0 || size >= kTableKeyChars);
}
bool is_date(SQLSMALLINT type, SQLULEN) { return type == SQL_TYPE_DATE; }
bool is_bigint(SQLSMALLINT type, SQLULEN) { return type == SQL_BIGINT; }

const ColumnWant kColumns[] = {{"usage_key", "VARCHAR(255)", is_text},
                               {"day", "DATE", is_date},
                               {"kib", "BIGINT", is_bigint}};

// A column's ODBC type as SQL names it, with its size where it has one
// (a Unicode driver gives VARCHAR as its wide form: the same SQL type).
std::string sql_type_name(SQLSMALLINT type, SQLULEN size) {
    std::string n = "(" + std::to_string(size) + ")";
    switch (type) {
        case SQL_CHAR: case SQL_WCHAR: return "CHAR" + n;
        case SQL_VARCHAR: case SQL_WVARCHAR: return "VARCHAR" + n;
        case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return "TEXT";
        case SQL_TINYINT: return "TINYINT";
        case SQL_SMALLINT: return "SMALLINT";
        case SQL_INTEGER: return "INTEGER";
        case SQL_BIGINT: return "BIGINT";
        case SQL_DECIMAL: return "DECIMAL" + n;
        case SQL_NUMERIC: return "NUMERIC" + n;
        case SQL_REAL: return "REAL";
        case SQL_FLOAT: case SQL_DOUBLE: return "DOUBLE PRECISION";
        case SQL_BIT: return "BIT";
        case SQL_TYPE_DATE: return "DATE";
        case SQL_TYPE_TIME: return "TIME";
        case SQL_TYPE_TIMESTAMP: return "TIMESTAMP";
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return "VARBINARY" + n;
        default: return "of ODBC type " + std::to_string(type) + " (size " + std::to_string(size) + ")";
    }
}

// Each of the three columns of the right kind; for each that is not, its
// type and the statement that mends it.
void check_columns(const StoreLink& link, const std::vector<Column>& columns, std::vector<StoreFinding>* out) {
    bool right = true;
    DbEngine engine = odbc_engine(*link.session);
    for (size_t i = 0; i < columns.size() && i < 3; ++i) {
        const ColumnWant& want = kColumns[i];
        if (want.fits(columns[i].type, columns[i].size)) continue;
        right = false;
        char fix[kTableSqlRoom];
        std::string mend = column_fix_sql(engine, link.table.c_str(), want.name, fix)
                               ? std::string("; mend it with: ") + fix
                               : std::string("; make it ") + want.type;
        if (engine == DbEngine::sqlserver && i < 2) mend += " (dropping the primary key first, then making it again)";
        out->push_back({StoreFinding::error, "the column " + link.table + "." + want.name + " is " +
                                                 sql_type_name(columns[i].type, columns[i].size) + ", not " +
                                                 want.type + ": totals may be cut or refused" + mend});
    }
    if (right)
        out->push_back({StoreFinding::ok, "the table " + link.table + " has usage_key, day and kib of the right types"});
}

bool set_autocommit(const StoreLink& link, bool on) { return odbc_set_autocommit(*link.session, on); }

void roll_back(const StoreLink& link) { (void)link.f.end_tran(SQL_HANDLE_DBC, link.session->dbc, SQL_ROLLBACK); }

// The gate's own statements on the probe row.
struct Probe {
    const StoreLink& link;
    StoreValues values;
    bool insert(StoreFailure* failure) {
        values.add_kib = 0;
        return odbc_store_statement(*link.session, TableSql::insert, link.table.c_str(), &values, failure);
    }
    bool update(SQLLEN* rows, StoreFailure* failure, TableSql which = TableSql::add) {
        const OdbcSession& s = *link.session;
        values.add_kib = 1;
        bool done = odbc_store_statement(s, which, link.table.c_str(), &values, failure);
        *rows = 0;
        if (done) (void)s.f->row_count(s.stmt, rows);
        odbc_reset(s);
        return done;
    }
    // The key's lock that a request with a window takes first.
    KeyLockResult lock_key(StoreFailure* failure) {
        values.engine = odbc_engine(*link.session);
        return odbc_lock_key(*link.session, link.table.c_str(), &values, failure);
    }
    // The add with both windows checked, and the totals it falls back on.
    bool update_in_windows(SQLLEN* rows, StoreFailure* failure) {
        values.engine = odbc_engine(*link.session);
        for (int w = 0; w < kWindowCount; ++w) {
            values.limited[w] = true;
            values.window_limit_kib[w] = 1000;
            values.window_first[w] = odbc_day(civil_from_days(days_from_civil(kProbeDay) - 6));
            values.window_last[w] = odbc_day(civil_from_days(days_from_civil(kProbeDay) + 6));
        }
        return update(rows, failure, TableSql::add_in_windows) &&
               update(rows, failure, TableSql::window_totals);
    }
};

// Whether the table keeps the farm's refusals; without the column each
// server's views count its own alone, and the statement that adds it.
void check_refused_column(const StoreLink& link, std::vector<StoreFinding>* out) {
    std::vector<Column> columns;
    StoreFailure failure{};
    if (describe_table(link, TableSql::describe_refused, &columns, &failure)) {
        out->push_back({StoreFinding::ok, "the table keeps the farm's refusals (its column refused)"});
        return;
    }
    char sql[kTableSqlRoom];
    bool known = refused_column_sql(odbc_engine(*link.session), link.table.c_str(), sql);
    out->push_back({StoreFinding::warning, "the table " + link.table + " has no column refused (a table of 1.7): each "
                                           "server's views count its own refusals alone" +
                                           (known ? std::string("; add it with: ") + sql : std::string())});
}

// The probe key's row of the probe's day, as the key and the day bound
// first in a statement: every try of a statement by the primary key.
struct ProbeRow {
    OdbcKey key{};
    SQL_DATE_STRUCT day = odbc_day(kProbeDay);
    bool set(StoreFailure* failure) { return odbc_set_key(kProbeKey, &key, failure); }
    bool bind(const OdbcSession& s) { return odbc_bind_key(s, 1, &key) && odbc_bind_day(s, 2, &day); }
};

// The right that IpDailyStat --prune needs, tried with a DELETE of the probe
// key's days before the probe's (none), inside the caller's transaction: the
// key bounds it to the primary key's range, where the prune's own statement
// would read every row of the farm's table (no index has the day first),
// locking each on its way.
void check_delete_right(const StoreLink& link, std::vector<StoreFinding>* out) {
    std::string sql = sql_of(link, TableSql::delete_key_before);
    StoreFailure failure{};
    ProbeRow row;
    SQLLEN rows = 0;
    if (row.set(&failure) && change_rows(link, sql, [&] { return row.bind(*link.session); }, &rows, &failure))
        out->push_back({StoreFinding::ok, "the account can delete, as IpDailyStat --prune does (tried, then rolled back)"});
    else
        out->push_back({StoreFinding::warning, "the account can't delete from " + link.table + " (" + answer_text(failure) +
                                                   "): IpDailyStat --prune fails, and the table only grows; grant it "
                                                   "DELETE, or prune with an account that has it"});
}

// Whether the server is a node of a Galera cluster (its wsrep is on); an
// engine that has no such variable is none.
bool is_cluster_node(const StoreLink& link) {
    const OdbcSession& s = *link.session;
    StoreFailure ignored{};
    odbc_reset(s);
    if (!odbc_exec(s, "SELECT @@wsrep_on", &ignored)) return odbc_reset(s), false;
    int64_t on = 0;
    bool found = false;
    return fetch_number(s, &on, &found, &ignored) && found && on == 1;
}

// What the key's lock of a request with a window is here, as the probe
// took it inside its transaction.
void check_key_lock(const StoreLink& link, KeyLockResult lock, const StoreFailure& failure,
                    std::vector<StoreFinding>* out) {
    const std::string lock_table = link.table + kLockTableSuffix;
    char create[kTableSqlRoom];
    bool creatable = table_sql(TableSql::create_lock, odbc_engine(*link.session), link.table.c_str(), create);
    switch (lock) {
        case KeyLockResult::row_written:
            out->push_back({StoreFinding::ok, "a request with a weekly or monthly limit writes the key's row of " +
                                                  lock_table + ", so adds either side of midnight wait for each other, "
                                                  "on one server and across a cluster's nodes (tried, then rolled back)"});
            return;
        case KeyLockResult::held:
            if (creatable && is_cluster_node(link)) {
                out->push_back({StoreFinding::warning,
                                "this is a node of a Galera cluster and " + lock_table + " is missing: GET_LOCK locks "
                                "this node alone, and certification orders written rows, not locks, so two nodes' adds "
                                "either side of midnight may both pass a weekly or monthly limit; IpDailyStat "
                                "--create-table makes it (" + create + "), then grant the gate's account INSERT and "
                                "UPDATE on it"});
                return;
            }
            out->push_back({StoreFinding::ok, std::string("a request with a weekly or monthly limit takes the key's lock "
                                                          "here, so adds either side of midnight wait for each other") +
                                                  (creatable ? " (on this server alone: a cluster needs " + lock_table +
                                                                   ", which IpDailyStat --create-table makes)"
                                                             : std::string())});
            return;
        case KeyLockResult::not_here:
            out->push_back({StoreFinding::warning, "this database gives the gate no lock of a key: two runs either side "
                                                   "of midnight may both pass a weekly or monthly limit"});
            return;
        case KeyLockResult::failed: break;
    }
    out->push_back({StoreFinding::warning, "the key's lock fails here (" + failure_text(failure) +
                                               "): a key with WEEKLY_KB or MONTHLY_KB takes its fallback on every run"});
}

// The account's rights and the table's key, tried on the probe row in
// transactions that are rolled back: nothing is left in the table.
void check_rights(const StoreLink& link, std::vector<StoreFinding>* out) {
    WatchedStep step(step_clock(link));
    if (!set_autocommit(link, false)) {
        out->push_back({StoreFinding::warning, "the driver takes no transaction: the account's rights are not tried"});
        return;
    }
    Probe probe{link, {0, 1000, 0, odbc_day(kProbeDay), {}}};
    StoreFailure ignored{};
    (void)odbc_set_key(kProbeKey, &probe.values.key, &ignored);
    StoreFailure failure{};
    bool inserted = probe.insert(&failure);
    if (!inserted)
        out->push_back({StoreFinding::error, "the account can't insert into " + link.table + " (" +
                                                 failure_text(failure) + "): a key's first request of a day is never "
                                                 "counted, and every such run takes its fallback"});
    if (!inserted) roll_back(link);
    SQLLEN rows = 0;
    uint64_t start = os_monotonic_ms();
    bool updated = probe.update(&rows, &failure);
    uint64_t took = os_monotonic_ms() - start;
    if (!updated)
        out->push_back({StoreFinding::error, "the account can't update " + link.table + " (" + failure_text(failure) +
                                                 "): no request is counted, every run takes its fallback"});
    else if (inserted && rows == 1)
        out->push_back({StoreFinding::ok, "the account can insert and update; one check-and-add took " +
                                              std::to_string(took) + " ms (tried, then rolled back)"});
    // Weekly and monthly limits are checked in a statement of their own.
    SQLLEN window_rows = 0;
    if (inserted && updated) {
        check_key_lock(link, probe.lock_key(&failure), failure, out);
        if (probe.update_in_windows(&window_rows, &failure))
            out->push_back({StoreFinding::ok, "the check-and-add of weekly and monthly limits works here (tried, then "
                                              "rolled back)"});
        else
            out->push_back({StoreFinding::warning, "the check-and-add of weekly and monthly limits fails here (" +
                                                       failure_text(failure) + "): a key with WEEKLY_KB or MONTHLY_KB "
                                                       "takes its fallback on every run"});
        roll_back(link);
        inserted = probe.insert(&failure);
    }
    if (inserted && !updated) {   // the transaction may be spoilt: the key is tried afresh
        roll_back(link);
        inserted = probe.insert(&failure);
    }
    if (inserted) {
        if (probe.insert(&failure))
            out->push_back({StoreFinding::error, "the table " + link.table + " takes two rows of one key and day: it "
                                                     "needs its PRIMARY KEY (usage_key, day); without it one add "
                                                     "changes every such row, and counts multiply"});
        else if (strncmp(failure.sqlstate, "23", 2) == 0)
            out->push_back({StoreFinding::ok, "the primary key keeps one row per key and day"});
        else
            out->push_back({StoreFinding::warning, "the table's key could not be tried: " + failure_text(failure)});
    }
    roll_back(link);
    check_delete_right(link, out);
    roll_back(link);
    (void)set_autocommit(link, true);
}

// The probe row of `key` with `kib`, inserted as the gate inserts a day's
// first row.
bool insert_probe(const StoreLink& link, const char* key, SQLBIGINT kib, StoreFailure* failure) {
    StoreValues values;
    values.add_kib = kib;
    values.limit_kib = 1000;
    values.day = odbc_day(kProbeDay);
    if (!odbc_set_key(key, &values.key, failure)) return false;
    bool done = odbc_store_statement(*link.session, TableSql::insert, link.table.c_str(), &values, failure);
    odbc_reset(*link.session);
    return done;
}

// What the table does with keys, tried in transactions that are rolled
// back: two keys that differ only in letter case, a trailing blank, an
// accent or the case of another script must land in two rows, and a key of
// another script must be stored at all. The gate stores keys as they are
// (or in its '%' form), so a table whose collation folds them merges
// distinct keys into one quota.
void check_keys(const StoreLink& link, std::vector<StoreFinding>* out) {
    if (!odbc_set_autocommit(*link.session, false)) return;
    struct Pair { const char* a; const char* b; const char* what; };
    const Pair pairs[] = {
        {"IpDailyStat check Staff", "IpDailyStat check staff", "letter case"},
        {"IpDailyStat check abc", "IpDailyStat check abc ", "a trailing blank"},
        {"IpDailyStat check Gr\xc3\xbcppe", "IpDailyStat check Gruppe", "an accent"},
        {"IpDailyStat check \xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0",
         "IpDailyStat check \xd0\xb3\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0", "Cyrillic letter case"},
    };
    bool clean = true;
    for (const Pair& p : pairs) {
        StoreFailure failure{};
        if (!insert_probe(link, p.a, 1, &failure)) {
            out->push_back({StoreFinding::error, "the table " + link.table + " can't store the key '" + p.a + "' (" +
                                                     failure_text(failure) + "): such keys take the fallback on every "
                                                     "request; usage_key needs a Unicode (utf8mb4) column"});
            clean = false;
        } else if (!insert_probe(link, p.b, 2, &failure)) {
            bool merged = strncmp(failure.sqlstate, "23", 2) == 0;
            out->push_back({StoreFinding::error,
                            merged ? "the table " + link.table + " takes '" + p.a + "' and '" + p.b + "' (" + p.what +
                                         ") for one key: its collation folds them, and distinct keys would share one "
                                         "quota; usage_key needs a binary collation (the README's CREATE TABLE)"
                                   : "the table " + link.table + " can't store the key '" + p.b + "' (" +
                                         failure_text(failure) + ")"});
            clean = false;
        }
        roll_back(link);
    }
    (void)odbc_set_autocommit(*link.session, true);
    if (clean)
        out->push_back({StoreFinding::ok, "the table keeps keys apart that differ in letter case, a trailing blank or "
                                          "an accent, and stores other scripts (tried, then rolled back)"});
}

// Whether what was rolled back is gone: a table that keeps it (MyISAM) can't
// undo a run's add, so a run that gives up would count twice. The probe key's
// row is looked up by the primary key (it is the first row tried, wherever
// one could be made); where it stayed, every probe row is removed.
void check_transactions(const StoreLink& link, std::vector<StoreFinding>* out) {
    const OdbcSession& s = *link.session;
    ProbeRow row;
    int64_t kib = 0;
    bool found = false;
    StoreFailure failure{};
    if (!row.set(&failure) ||
        !read_number(link, sql_of(link, TableSql::day_total), [&] { return row.bind(s); }, &kib, &found, &failure) ||
        !found)
        return;
    SQLLEN rows = 0;
    (void)change_rows(link, sql_of(link, TableSql::delete_day), [&] { return odbc_bind_day(s, 1, &row.day); },
                      &rows, &failure);
    out->push_back({StoreFinding::error, "the table " + link.table + " kept rows that were rolled back: it takes no "
                                         "transactions (MyISAM?), so a run that gives up can't undo its add, and a "
                                         "stalled database counts twice; make it InnoDB (ALTER TABLE " + link.table +
                                         " ENGINE=InnoDB). Its probe rows were removed"});
}



// How many single-letter edits (any letter case) make `a` into `b`.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            bool same = fold_case(static_cast<unsigned char>(a[i - 1])) == fold_case(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The names of `tables` that look like a mistyped `wanted` (its name
// without a schema), nearest first, at most five.
std::vector<std::string> names_close_to(const std::string& wanted, const std::vector<std::string>& tables) {
    std::string bare = wanted.substr(wanted.rfind('.') == std::string::npos ? 0 : wanted.rfind('.') + 1);
    std::vector<std::pair<size_t, std::string>> similar;
    for (const std::string& t : tables) {
        size_t d = edit_distance(bare, t);
        if (d <= std::max<size_t>(2, bare.size() / 4)) similar.push_back({d, t});
    }
    std::sort(similar.begin(), similar.end());
    std::vector<std::string> out;
    for (size_t i = 0; i < similar.size() && i < 5; ++i) out.push_back(similar[i].second);
    return out;
}

// What --check says of a table that is not there: when the database has
// tables of a name close to it, that ODBC_TABLE may be mistyped first (a
// second table would split the farm's totals), then how to make it.
std::string missing_table_text(const StoreLink& link, const StoreFailure& failure) {
    std::string out = "no table " + link.table + " (" + answer_text(failure) + "): every run takes its fallback";
    std::vector<std::string> tables, similar;
    StoreFailure list_failure{};
    if (list_tables(link, 10000, &tables, &list_failure)) similar = names_close_to(link.table, tables);
    if (!similar.empty()) {
        out += "; check ODBC_TABLE in [SETUP]: this database has ";
        for (size_t i = 0; i < similar.size(); ++i) out += (i ? ", " : "") + similar[i];
        out += "; if the farm's table is yet to be made";
    } else if (!tables.empty()) {
        out += "; check ODBC_TABLE in [SETUP] (this database has " + std::to_string(tables.size()) +
               (tables.size() == 1 ? " other table" : " other tables") + ", none of a name close to it); if it is right";
    }
    std::string sql = create_table_sql(link);
    out += similar.empty() && tables.empty() ? "; " : ", ";
    return out + "IpDailyStat --create-table makes it" +
           (sql.empty() ? std::string(" (the README gives its columns)") : ", or run: " + sql + ";");
}

// A clock this far from the database's splits the farm's days at other
// moments than the servers in step: a download near midnight is counted on
// another day than theirs (the gate's day is its own clock's).
constexpr int64_t kClockApartSeconds = 2;
bool clock_apart(int64_t offset) { return offset > kClockApartSeconds || offset < -kClockApartSeconds; }

// What --check says of a clock apart, `offset` this machine's less the database's.
std::string clock_apart_text(int64_t offset) {
    int64_t by = offset < 0 ? -offset : offset;
    return "this server's clock is " + std::to_string(by) + " s " + (offset > 0 ? "ahead of" : "behind") +
           " the database's: servers whose clocks differ count a download near midnight on different days (each "
           "gate's day is its own clock's); keep every server's clock in step (w32tm on Windows, chronyd or "
           "systemd-timesyncd on Linux)";
}

// The server the connection reached, as the server says it: with a host
// list in the string (a primary and its standby), which of them; a standby
// in recovery takes no writes; and the server's clock, against this
// machine's. Empty where the engine has no way to say.
struct ReachedServer {
    std::string where;
    bool standby = false;
    bool clock_known = false;
    int64_t clock_offset = 0;   // this machine's clock less the database's, in seconds
};
bool reached_server(const StoreLink& link, DbEngine engine, ReachedServer* out) {
    const char* sql = engine == DbEngine::postgresql
                          ? "SELECT COALESCE(HOST(inet_server_addr()), 'a local socket'), "
                            "COALESCE(CAST(inet_server_port() AS TEXT), '-'), CASE WHEN pg_is_in_recovery() THEN 1 ELSE 0 END, "
                            "CAST(EXTRACT(EPOCH FROM clock_timestamp()) AS BIGINT)"
                      : speaks_mysql(engine) ? "SELECT @@hostname, CAST(@@port AS CHAR), 0, UNIX_TIMESTAMP()"
                                             : nullptr;
    StoreFailure failure{};
    if (!sql || !start_statement(link, sql, [] { return true; }, &failure)) return false;
    const OdbcSession& s = *link.session;
    char host[256] = {}, port[32] = {};
    SQLLEN len = 0, clock_len = 0;
    SQLBIGINT recovery = 0, clock = 0;
    bool got = odbc_ok(s.f->fetch(s.stmt)) && odbc_ok(s.f->get_data(s.stmt, 1, SQL_C_CHAR, host, sizeof host, &len)) &&
               odbc_ok(s.f->get_data(s.stmt, 2, SQL_C_CHAR, port, sizeof port, &len)) &&
               odbc_ok(s.f->get_data(s.stmt, 3, SQL_C_SBIGINT, &recovery, 0, &len));
    out->clock_known = got && odbc_ok(s.f->get_data(s.stmt, 4, SQL_C_SBIGINT, &clock, 0, &clock_len)) &&
                       clock_len != SQL_NULL_DATA;
    if (out->clock_known) out->clock_offset = os_unix_seconds() - static_cast<int64_t>(clock);
    odbc_reset(s);
    if (!got) return false;
    out->where = std::string(host) + " port " + port;
    out->standby = recovery == 1;
    return true;
}

}  // namespace

namespace {

// Where the string's address is not the server's own (a pooler such as
// PgBouncer, or a proxy, in between): both, so neither is taken for the other.
std::string pooled_note(const StoreLink& link, const std::string& server) {
    std::string host = connection_host(link.connection), port = connection_ports(link.connection);
    if (host.empty() || port.empty() || host.find(',') != std::string::npos || host + " port " + port == server) return "";
    if ((host == "localhost" || host == "127.0.0.1") && server.rfind("127.0.0.1 port " + port, 0) == 0) return "";
    return ", through " + host + " port " + port + " (a pooler or proxy in between)";
}

}  // namespace

// The store's findings: the connection, the engine, the table's columns and
// key, the account's rights and the time of one check-and-add, what the
// table does with keys and whether it takes transactions, tried inside
// transactions that are rolled back.
std::vector<StoreFinding> probe_table(const GateSettings& settings, StoreLink* link) {
    std::vector<StoreFinding> out;
    std::string error;
    uint64_t start = os_monotonic_ms();
    if (!open_store(settings, link, &error)) {
        out.push_back({StoreFinding::error, error + ": every run takes its fallback"});
        return out;
    }
    uint64_t took = os_monotonic_ms() - start;
    char driver[128], driver_ver[64];
    odbc_info(*link->session, SQL_DRIVER_NAME, driver, sizeof driver);
    odbc_info(*link->session, SQL_DRIVER_VER, driver_ver, sizeof driver_ver);
    out.push_back({StoreFinding::ok, "connected in " + std::to_string(took) + " ms: " + store_provenance(*link) +
                                         ", driver version " + driver_ver});
    DbEngine engine = odbc_engine(*link->session);
    ReachedServer reached;
    const std::string& where = reached.where;
    if (reached_server(*link, engine, &reached) && reached.standby)
        out.push_back({StoreFinding::error, "the connection reached " + where + ", a standby in recovery that takes no "
                                            "writes: every run takes its fallback (with a host list, "
                                            "pqopt={target_session_attrs=read-write} picks the one that takes them)"});
    else if (!where.empty())
        out.push_back({StoreFinding::ok, "the server reached is " + where + pooled_note(*link, where)});
    if (reached.clock_known && clock_apart(reached.clock_offset))
        out.push_back({StoreFinding::warning, clock_apart_text(reached.clock_offset)});
    if (engine == DbEngine::unknown)
        out.push_back({StoreFinding::warning, "the gate does not know this database engine: a run waits for another "
                                              "server's row lock as long as the engine lets it (the run's own 2.5 s "
                                              "bound still holds)"});
    std::vector<Column> columns;
    StoreFailure failure{};
    if (!describe_table(*link, TableSql::describe_columns, &columns, &failure)) {
        std::string names;
        // The table's other columns, where it has any; else why it can't be read.
        if (describe_table(*link, TableSql::describe_any, &columns, &failure))
            for (const Column& c : columns) names += (names.empty() ? "" : ", ") + c.name;
        if (!names.empty()) {
            out.push_back({StoreFinding::error, "the table " + link->table + " lacks usage_key, day or kib (it has " +
                                                    names + "): every run takes its fallback"});
        } else if (!says_no_table(failure)) {
            out.push_back({StoreFinding::error, "the table " + link->table + " can't be read (" + answer_text(failure) +
                                                    "): every run takes its fallback"});
        } else {
            out.push_back({StoreFinding::error, missing_table_text(*link, failure)});
        }
        return out;
    }
    check_columns(*link, columns, &out);
    check_refused_column(*link, &out);
    check_rights(*link, &out);
    {
        WatchedStep step(step_clock(*link));
        check_keys(*link, &out);
        check_transactions(*link, &out);
    }
    return out;
}

