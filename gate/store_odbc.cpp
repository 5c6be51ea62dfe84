#include "gate/store_odbc.h"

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
Outcome after_error(const StoreFailure& failure) {
    const char* state = failure.sqlstate;
    bool race = strncmp(state, "23", 2) == 0 || strncmp(state, "40", 2) == 0;
    return race ? Outcome::again : Outcome::failed;
}

// Runs `which`; false with `outcome` set when it failed.
bool run(const OdbcSession& s, StoreStatement which, const char* table, StoreValues* v, StoreFailure* failure,
         Outcome* outcome) {
    if (odbc_store_statement(s, which, table, v, failure)) return true;
    *outcome = after_error(*failure);
    return false;
}

// One turn of the check and add: the conditional UPDATE, then what the row
// says when it changed none.
Outcome one_turn(const OdbcSession& s, const char* table, const DayRequest& request, StoreValues* v,
                 DayAnswer* answer, StoreFailure* failure) {
    Outcome outcome = Outcome::failed;
    if (!run(s, StoreStatement::add, table, v, failure, &outcome)) return outcome;
    SQLLEN rows = 0;
    if (odbc_ok(s.f->row_count(s.stmt, &rows)) && rows == 1) {
        answer->allowed = true;   // the total before it is not needed: nothing is told of it
        return Outcome::done;
    }
    if (!run(s, StoreStatement::total, table, v, failure, &outcome)) return outcome;
    SQLBIGINT total = 0;
    SQLLEN indicator = 0;
    SQLRETURN fetched = s.f->fetch(s.stmt);
    bool has_row = odbc_ok(fetched) && odbc_ok(s.f->get_data(s.stmt, 1, SQL_C_SBIGINT, &total, 0, &indicator)) &&
                   indicator != SQL_NULL_DATA;
    if (!odbc_ok(fetched) && fetched != SQL_NO_DATA) {
        odbc_diagnostic(s, false, failure);
        (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
        return after_error(*failure);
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
        *answer = {false, true, total};
        return Outcome::done;
    }
    if (!fits_limit(0, request.request_kib, request.limit_kib)) {
        *answer = {false, false, 0};
        return Outcome::done;
    }
    if (!run(s, StoreStatement::insert, table, v, failure, &outcome)) return outcome;   // a duplicate key: again
    answer->allowed = true;
    return Outcome::done;
}

// The check and add over one connection, on the bounded thread.
struct Attempt {
    const OdbcStoreState* state;
    DayRequest request;
    uint64_t start_ms;
    DayAnswer answer;
    StoreFailure failure;
    bool answered;
};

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
    bool loaded = odbc_load(&f);
    *state.loaded = *state.loaded || loaded;
    if (!loaded) {
        odbc_fail(failure, "", "the ODBC driver manager could not be loaded");
        return false;
    }
    OdbcSession s(&f, state.connection);
    if (!odbc_connect(&s, kLoginTimeoutSeconds, kStatementTimeoutSeconds, failure)) return false;
    for (int turn = 0; turn < kTurns; ++turn) {
        // No write starts past the budget: the waiting run may have given up.
        if (os_monotonic_ms() - a->start_ms > kStoreBudgetMs) {
            odbc_fail(failure, "HYT00", "the database did not answer in time");
            return false;
        }
        Outcome outcome = one_turn(s, state.table, request, &v, &a->answer, failure);
        if (outcome == Outcome::done) return true;
        if (outcome == Outcome::failed) return false;
    }
    return false;   // `failure` holds the last race's diagnostic
}

void run_attempt(void* context) {
    auto* a = static_cast<Attempt*>(context);
    a->answered = check_and_add_now(a);
}

bool check_and_add_odbc(const TotalsStore& store, const DayRequest& request, DayAnswer* answer,
                        StoreFailure* failure) {
    const auto& state = *static_cast<const OdbcStoreState*>(store.state);
    *answer = {false, false, 0};
    if (!is_table_name(state.table)) {
        odbc_fail(failure, "", "ODBC_TABLE is not a plain table name: the store is not used");
        return false;
    }
    // On a thread of its own, so that no driver can hold the run past its
    // bound: some wait for a server's greeting with no time-out of their own.
    auto* a = new (std::nothrow) Attempt{&state, request, os_monotonic_ms(), {false, false, 0}, {}, false};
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
            *state.abandoned = true;
            odbc_fail(failure, "HYT00", "the database did not answer in time");
            return false;
    }
    bool answered = a->answered;
    *answer = a->answer;
    *failure = a->failure;
    delete a;
    return answered;
}

}  // namespace

TotalsStore odbc_store(const OdbcStoreState* state) { return {check_and_add_odbc, state}; }
