// IpDailyStat's connection to the farm's database (STORE=odbc), the watch
// over its steps, and the tools of --check's tries of the table; what the
// commands read and change goes through the store (store/odbc/odbc_store.h). The
// connection is the gate's (the settings' ODBC string, the same bounds); no
// message ever holds its password.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/winops.h"
#include "store/odbc/odbc_store.h"
#include "store/odbc/session.h"

// How long IpDailyStat waits for the database at one step (a statement,
// or the next block of a view's rows) before it ends with status 1.
constexpr uint64_t kStatStepBoundMs = 10000;

// The watch over the database's steps: a step marks its start, and a
// watcher on a thread of its own ends the program with one line when a step
// has waited past kStatStepBoundMs (a driver may wait for a server that
// stopped answering with no time-out of its own).
struct StepWatch {
    std::atomic<uint64_t> since_ms{0};   // the waiting step's start, 0 when none waits
};

// An open connection to the table, with what the page says of it.
struct StoreLink {
    StepWatch* watch = nullptr;   // started with the connection; it lives as long as the program
    OdbcApi f{};
    std::unique_ptr<OdbcSession> session;
    std::string table;
    std::string connection;
    bool loaded = false;      // the driver manager is loaded: the program ends with os_exit_now
    bool abandoned = false;   // a connection was left waiting inside the driver
};

// Connects to the store `settings` name; false with `error` set (one line,
// no password) when it can't be reached.
bool open_store(const GateSettings& settings, StoreLink* link, std::string* error);

// What to do about a connection that failed, from its connection string:
// where this account's data sources are kept, the driver that is missing,
// or the host and port that did not answer; "" when it can tell nothing.
std::string connect_hint(const std::string& connection, const StoreFailure& failure);
// The host (SERVER, else HOST) and the ports (PORT, or pqopt's port=) the
// connection string names; "" for none.
std::string connection_host(const std::string& connection);
std::string connection_ports(const std::string& connection);

// The store as SQLGetInfo tells it: the table, database, server, engine and
// driver, for the page's provenance.
std::string store_provenance(const StoreLink& link);

// The CREATE TABLE for the link's engine, "" for one this program does not know.
std::string create_table_sql(const StoreLink& link);

// The table's steps, for IpDailyStat's commands and its check.

// The clock of the link's watch that a step marks (WatchedStep); null
// without a watch.
inline std::atomic<uint64_t>* step_clock(const StoreLink& link) { return link.watch ? &link.watch->since_ms : nullptr; }

// A failure as one line: "SQLSTATE xxxxx, message", or the message alone;
// answer_text heads it as the database's answer (kAnswerHead).
std::string failure_text(const StoreFailure& failure);
std::string answer_text(const StoreFailure& failure);

// A statement's text for the link's table (checked to be a plain name) and
// engine; empty for one the engine has none of.
std::string sql_of(const StoreLink& link, TableSql which);

// Runs `sql` with its parameters bound by `bind`; false with `failure` told.
bool start_statement(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind,
                     StoreFailure* failure);

// Runs one statement that changes rows, `rows` the number the driver says it
// changed; false with `failure` told.
bool change_rows(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind, SQLLEN* rows,
                 StoreFailure* failure);

// The one number a SELECT COUNT(*) or a total's SELECT gives; false with
// `failure` told. `*found` false when it gave no row.
bool read_number(const StoreLink& link, const std::string& sql, const std::function<bool()>& bind, int64_t* value,
                 bool* found, StoreFailure* failure);

// A column of the table as the driver describes it.
struct Column {
    std::string name;
    SQLSMALLINT type;
    SQLULEN size;
};

// The columns the statement `which` (describe_columns or describe_any)
// gives, and none of its rows; false with `failure` told when it gives none.
bool describe_table(const StoreLink& link, TableSql which, std::vector<Column>* out, StoreFailure* failure);

// The names of the tables the connection's account sees (at most `most`);
// false with `failure` told when the driver can't list them.
bool list_tables(const StoreLink& link, size_t most, std::vector<std::string>* out, StoreFailure* failure);

// --check's findings of the table: the connection (timed, so it connects
// through `link` itself), the engine, the columns and key, the account's
// rights and the time of one check-and-add, what the table does with keys
// and whether it takes transactions.
std::vector<StoreFinding> probe_table(const GateSettings& settings, StoreLink* link);

// The table's settings as the gate will take them: the connection, the
// table's name, the fallback, and the connection string's options that the
// gate replaces.
std::vector<StoreFinding> check_table_settings(const GateSettings& settings);
