#include "gate/store_odbc.h"

#include <atomic>
#include <cstring>
#include <new>

#include "gate/odbc_session.h"
#include "gate/settings.h"
#include "gate/text.h"
#include "platform/winops.h"

namespace {

// Seconds the driver may wait to log in, and for one statement.
constexpr SQLULEN kLoginTimeoutSeconds = 2;
constexpr SQLULEN kStatementTimeoutSeconds = 1;

// Turns of the check and add before the store gives up: each turn after the
// first follows another run that got between the statements.
constexpr int kTurns = 8;

enum class Outcome { done, again, failed };

// What a failed statement means: a race to retry (a duplicate key, a
// deadlock or a serialisation failure), or a store that can't be used.
bool is_race(const StoreFailure& failure) {
    const char* state = failure.sqlstate;
    return strncmp(state, "23", 2) == 0 || strncmp(state, "40", 2) == 0;
}
Outcome after_error(const StoreFailure& failure) { return is_race(failure) ? Outcome::again : Outcome::failed; }

// Where the work stands, as the work and the waiting run agree on it: each
// moves it on from `working` once, so the run never falls back on an add
// that may be committed, and a work given up never commits.
enum Phase : int { working, commit_sent, given_up };

// The run's work on the database, on the bounded thread. `phase` is taken
// by the waiting run when it stops waiting: once the commit is sent the add
// may be made, so the run takes it as made and never counts it again.
struct Attempt {
    const OdbcStoreState* state;
    DayRequest request;
    uint64_t start_ms;
    DayAnswer answer{false, false, 0, false};
    StoreFailure failure{};
    bool answered = false;
    bool loaded = false;   // the driver manager was loaded
    std::atomic<int> phase{working};
    Attempt(const OdbcStoreState* s, const DayRequest& r, uint64_t start) : state(s), request(r), start_ms(start) {}
};

// No statement starts past the budget: the waiting run may give up on it.
bool too_late(Attempt* a) {
    if (os_monotonic_ms() - a->start_ms <= kStoreBudgetMs) return false;
    odbc_fail(&a->failure, "HYT00", "the database did not answer in time");
    return true;
}

// Runs `which` in time; false with `outcome` set when it did not.
bool run(const OdbcSession& s, StoreStatement which, StoreValues* v, Attempt* a, Outcome* outcome) {
    if (too_late(a)) return *outcome = Outcome::failed, false;
    if (odbc_store_statement(s, which, a->state->table, v, &a->failure)) return true;
    *outcome = after_error(a->failure);
    return false;
}

// The rows the last statement changed: one, or none (the check said no).
// More than one is a table without its primary key, where one add would be
// counted as many times: the store is not used.
bool one_row_at_most(const OdbcSession& s, SQLLEN* rows, StoreFailure* failure) {
    *rows = 0;
    if (!odbc_ok(s.f->row_count(s.stmt, rows))) *rows = 0;
    if (*rows <= 1) return true;
    char count[kNumberRoom];
    format_u32(*rows > static_cast<SQLLEN>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(*rows), 1, count);
    char text[200];
    (void)join_text(text, sizeof text, {"one add changed ", count, " rows of one key and day: the table lacks its PRIMARY KEY (usage_key, day), and counts would multiply"});
    odbc_fail(failure, "", text);
    return false;
}

// One turn of the check and add inside the run's transaction: the
// conditional UPDATE, then what the row says when it changed none. `changed`
// tells whether a row now holds the request, to be committed.
Outcome one_turn(const OdbcSession& s, StoreValues* v, Attempt* a, bool* changed) {
    const DayRequest& request = a->request;
    DayAnswer* answer = &a->answer;
    Outcome outcome = Outcome::failed;
    *changed = false;
    if (!run(s, StoreStatement::add, v, a, &outcome)) return outcome;
    SQLLEN rows = 0;
    if (!one_row_at_most(s, &rows, &a->failure)) return Outcome::failed;
    if (rows == 1) {
        answer->allowed = true;   // the total before it is not needed: nothing is told of it
        *changed = true;
        return Outcome::done;
    }
    if (!run(s, StoreStatement::total, v, a, &outcome)) return outcome;
    SQLBIGINT total = 0;
    SQLLEN indicator = 0;
    SQLRETURN fetched = s.f->fetch(s.stmt);
    bool has_row = odbc_ok(fetched) && odbc_ok(s.f->get_data(s.stmt, 1, SQL_C_SBIGINT, &total, 0, &indicator)) &&
                   indicator != SQL_NULL_DATA;
    if (!odbc_ok(fetched) && fetched != SQL_NO_DATA) {
        odbc_diagnostic(s, false, &a->failure);
        (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
        return after_error(a->failure);
    }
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
        *answer = {false, true, total, false};
        return Outcome::done;
    }
    if (!fits_limit(0, request.request_kib, request.limit_kib)) {
        *answer = {false, false, 0, false};
        return Outcome::done;
    }
    if (!run(s, StoreStatement::insert, v, a, &outcome)) return outcome;   // a duplicate key: again
    if (!one_row_at_most(s, &rows, &a->failure)) return Outcome::failed;
    answer->allowed = true;
    *changed = true;
    return Outcome::done;
}

// Commits the turn's add. Once the commit is sent its outcome may be lost
// (a connection that breaks, a server that waits for a standby): then the
// add is taken as made, never as failed, so no fallback counts it again;
// the answer says it went unconfirmed, for the store's log. Only an answer
// that says the transaction was rolled back (a race) means it was not made.
bool commit_turn(const OdbcSession& s, Attempt* a) {
    StoreFailure ignored{};
    int expected = working;
    if (too_late(a) || !a->phase.compare_exchange_strong(expected, commit_sent))
        return (void)odbc_end(s, false, &ignored), false;
    if (odbc_end(s, true, &a->failure)) return true;
    // A commit refused as a race was rolled back: the store tells the run it
    // could not count the request, and the fallback decides.
    if (is_race(a->failure)) return false;
    a->answer.unconfirmed = true;
    return true;
}

bool check_and_add_now(Attempt* a) {
    const OdbcStoreState& state = *a->state;
    const DayRequest& request = a->request;
    StoreFailure* failure = &a->failure;
    StoreValues v{};
    v.add_kib = request.request_kib;
    v.limit_kib = request.limit_kib;
    v.day = odbc_day(request.day);
    if (!odbc_set_key(request.usage_key, &v.key)) {
        odbc_fail(failure, "22001", "the key is too long for the table");
        return false;
    }
    OdbcApi f{};
    a->loaded = odbc_load(&f);
    if (!a->loaded) {
        odbc_fail(failure, "", "the ODBC driver manager could not be loaded");
        return false;
    }
    OdbcSession s(&f, state.connection);
    if (!odbc_connect(&s, kLoginTimeoutSeconds, kStatementTimeoutSeconds, failure)) return false;
    // The add stays the run's own until it commits: a run that stops
    // waiting before then leaves an open transaction, which the server rolls
    // back when the connection ends, whatever the statement still does.
    // Read committed, so that an UPDATE that finds no row locks no gap that
    // the day's first INSERT of another run would deadlock on (InnoDB's
    // default would); a refusal of the level leaves the engine's own.
    (void)f.set_connect_attr(s.dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED), 0);
    if (!odbc_set_autocommit(s, false)) {
        odbc_diagnostic(s, true, failure);
        return false;
    }
    for (int turn = 0; turn < kTurns; ++turn) {
        bool changed = false;
        Outcome outcome = one_turn(s, &v, a, &changed);
        if (outcome == Outcome::done && changed) return commit_turn(s, a);
        StoreFailure ignored{};
        // What was not committed goes: a race's next turn starts afresh, and
        // a refusal or a failure leaves nothing. A rollback that fails is let
        // go: the connection's end rolls back all the same.
        (void)odbc_end(s, false, &ignored);
        if (outcome == Outcome::done) return true;
        if (outcome == Outcome::failed) return false;
    }
    if (!a->failure.message[0]) odbc_fail(failure, "40001", "the row kept changing under the check: no turn of it held");
    return false;
}

void run_attempt(void* context) {
    auto* a = static_cast<Attempt*>(context);
    a->answered = check_and_add_now(a);
}

bool check_and_add_odbc(const TotalsStore& store, const DayRequest& request, DayAnswer* answer,
                        StoreFailure* failure) {
    auto& state = *static_cast<OdbcStoreState*>(store.state);
    *answer = {false, false, 0, false};
    if (state.cut) {
        odbc_fail(failure, "", "ODBC or ODBC_TABLE is longer than the gate reads: the store is not used");
        return false;
    }
    if (!is_table_name(state.table)) {
        odbc_fail(failure, "", "ODBC_TABLE is not a plain table name: the store is not used");
        return false;
    }
    // On a thread of its own, so that no driver can hold the run past its
    // bound: some wait for a server's greeting with no time-out of their own.
    auto* a = new (std::nothrow) Attempt(&state, request, os_monotonic_ms());
    if (!a) {
        odbc_fail(failure, "HY001", "no memory for the database's work");
        return false;
    }
    switch (os_run_bounded(run_attempt, a, kStoreHardLimitMs)) {
        case BoundedRun::finished: break;
        case BoundedRun::not_started:
            delete a;
            odbc_fail(failure, "", "no thread for the database's work");
            return false;
        case BoundedRun::timed_out:   // `a` stays with the work; the process ends with the run
            state.abandoned = true;
            int expected = working;
            if (!a->phase.compare_exchange_strong(expected, given_up)) {   // the add may be made: never counted again
                *answer = {true, false, 0, true};
                odbc_fail(failure, "HYT00", "the commit was sent and not confirmed in time: taken as counted in the database");
                return true;
            }
            odbc_fail(failure, "HYT00", "the database did not answer in time");
            return false;
    }
    bool answered = a->answered;
    state.loaded = state.loaded || a->loaded;
    *answer = a->answer;
    *failure = a->failure;
    delete a;
    return answered;
}

}  // namespace

TotalsStore odbc_store(OdbcStoreState* state) { return {check_and_add_odbc, state}; }
