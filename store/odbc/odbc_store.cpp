#include "store/odbc/odbc_store.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/decision.h"
#include "core/layout.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/utf16.h"
#include "platform/winops.h"
#include "store/odbc/session.h"
#include "store/odbc/sha256.h"

namespace {

// Turns of the check and add before the store gives up: each turn after the
// first follows another run that got between the statements, or on a
// cluster another node's commit of the row. The run's budget bounds them too.
constexpr int kTurns = 32;

enum class Outcome { done, again, failed };

// What a failed statement means: a race to retry (a duplicate key, a
// deadlock or a serialisation failure), or a store that can't be used.
bool is_race(const StoreFailure& failure) {
    const char* state = failure.sqlstate;
    return strncmp(state, "23", 2) == 0 || strncmp(state, "40", 2) == 0;
}
Outcome after_error(const StoreFailure& failure) { return is_race(failure) ? Outcome::again : Outcome::failed; }

// After a deadlock or a cluster's refused commit (class 40), a wait that
// grows with the turns and differs from run to run, so that the runs that
// met on the row (on a cluster, each node's at once) meet less the next
// time. A duplicate key (class 23) needs none: the other row is there now.
void back_off(const StoreFailure& failure, int turn) {
    if (strncmp(failure.sqlstate, "40", 2) != 0) return;
    uint32_t spread = 2u << (turn < 5 ? turn : 5);   // 2 to 64 ms
    uint32_t mix = os_process_id() * 2654435761u ^ static_cast<uint32_t>(os_monotonic_ms()) * 40503u;
    os_sleep_ms(mix % spread);
}

// Where the work stands, as the work and the waiting run agree on it: each
// moves it on from `working` once, so the run never falls back on an add
// that may be committed, and a work given up never commits. A commit sent
// follows a check that answered: the request fits, and is taken as made. A
// decision sent is the add at once, both the check and the commit: until it
// answers, the request may be counted or refused, and nothing is known.
enum Phase : int { working, commit_sent, decision_sent, given_up, refusal_decided };

// The run's work on the database, on the bounded thread. `phase` is taken
// by the waiting run when it stops waiting: once the commit is sent the add
// may be made, so the run takes it as made and never counts it again; a
// decision sent and not answered is no answer, for the fallback to decide.
struct Attempt {
    const OdbcStoreState* state;
    DayRequest request;
    uint64_t start_ms;
    DayAnswer answer;
    StoreFailure failure{};
    StoreReply reply = StoreReply::unusable;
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
bool run(const OdbcSession& s, TableSql which, StoreValues* v, Attempt* a, Outcome* outcome) {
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

// Whether the day's row is one that only refusals made (its count below 0,
// see count_refusal). Only asked of a row of 0 KiB about to be refused: a
// table without the column `refused` (whose error leaves nothing to undo)
// never has such a row.
bool made_by_refusals(const OdbcSession& s, StoreValues* v, Attempt* a) {
    StoreFailure ignored{};
    if (too_late(a) || !odbc_store_statement(s, TableSql::row_refused, a->state->table, v, &ignored)) {
        odbc_reset(s);
        return false;
    }
    SQLBIGINT count = 0;
    SQLLEN indicator = 0;
    bool refusals = odbc_ok(s.f->fetch(s.stmt)) && odbc_ok(s.f->get_data(s.stmt, 1, SQL_C_SBIGINT, &count, 0, &indicator)) &&
                    indicator != SQL_NULL_DATA && count < 0;
    odbc_reset(s);
    return refusals;
}

// Takes the key's lock for the turn's transaction, so that a window's sum
// over the key's other days waits for an add to one of them that is not
// committed yet (a run of the day before midnight, or after it).
bool lock_the_key(const OdbcSession& s, StoreValues* v, Attempt* a, Outcome* outcome) {
    if (too_late(a)) return *outcome = Outcome::failed, false;
    switch (odbc_lock_key(s, a->state->table, v, &a->failure)) {
        case KeyLockResult::row_written:
        case KeyLockResult::held:
        case KeyLockResult::not_here: return true;
        case KeyLockResult::failed: break;
    }
    *outcome = after_error(a->failure);
    return false;
}

// One turn of the check and add inside the run's transaction: the
// conditional UPDATE, then what the row says when it changed none. `changed`
// tells whether a row now holds the request, to be committed.
// `looked`: the add at once has just found no room (or no row), so the
// turn starts from what the row says, and a row with room now takes
// another turn.
Outcome one_turn(const OdbcSession& s, StoreValues* v, Attempt* a, bool looked, bool* changed) {
    const DayRequest& request = a->request;
    DayAnswer* answer = &a->answer;
    Outcome outcome = Outcome::failed;
    *changed = false;
    bool windows = has_windows(request);
    if (v->engine == DbEngine::postgresql && !run(s, TableSql::bound_turn, v, a, &outcome)) return outcome;
    if (windows && !lock_the_key(s, v, a, &outcome)) return outcome;
    SQLLEN rows = 0;
    if (!looked && !run(s, windows ? TableSql::add_in_windows : TableSql::add, v, a, &outcome)) return outcome;
    if (!looked && !one_row_at_most(s, &rows, &a->failure)) return Outcome::failed;
    if (rows == 1) {
        answer->allowed = true;   // the total before it is not needed: nothing is told of it
        *changed = true;
        return Outcome::done;
    }
    // What the row says: the day's total and, with windows, theirs before it.
    if (!run(s, windows ? TableSql::window_totals : TableSql::day_total, v, a, &outcome)) return outcome;
    SQLBIGINT total = 0, past[kWindowCount] = {0, 0};
    SQLLEN indicator = 0, ignored = 0;
    SQLRETURN fetched = s.f->fetch(s.stmt);
    bool has_row = odbc_ok(fetched) && odbc_ok(s.f->get_data(s.stmt, 1, SQL_C_SBIGINT, &total, 0, &indicator)) &&
                   indicator != SQL_NULL_DATA;
    for (int w = 0; windows && odbc_ok(fetched) && w < kWindowCount; ++w)
        if (!odbc_ok(s.f->get_data(s.stmt, static_cast<SQLUSMALLINT>(2 + w), SQL_C_SBIGINT, &past[w], 0, &ignored)))
            fetched = SQL_ERROR;
    if (!odbc_ok(fetched) && fetched != SQL_NO_DATA) {
        odbc_diagnostic(s, false, &a->failure);
        (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
        return after_error(a->failure);
    }
    (void)s.f->free_stmt(s.stmt, SQL_CLOSE);
    int64_t past_kib[kWindowCount] = {past[kWeek], past[kMonth]};
    int64_t window_total = 0;
    RefusedBy refused = judge_request(request, has_row ? total : 0, past_kib, &window_total);
    if (has_row) {
        if (refused == RefusedBy::none) {
            // MariaDB counts only rows it changed, and adding 0 changes none:
            // the request fits and is counted as it stands.
            if (request.request_kib == 0) {
                answer->allowed = true;
                return Outcome::done;
            }
            return Outcome::again;   // the row was changed meanwhile (a reset): again
        }
        // A row of 0 KiB that only refusals made is no total of the day, as
        // a refusal makes no statistics file: the reply names no group.
        bool had_total = total != 0 || !made_by_refusals(s, v, a);
        *answer = DayAnswer::refuse(refused, had_total, total, window_total);
        return Outcome::done;
    }
    if (refused != RefusedBy::none) {
        *answer = DayAnswer::refuse(refused, false, 0, window_total);
        return Outcome::done;
    }
    if (!run(s, TableSql::insert, v, a, &outcome)) return outcome;   // a duplicate key: again
    if (!one_row_at_most(s, &rows, &a->failure)) return Outcome::failed;
    answer->allowed = true;
    *changed = true;
    return Outcome::done;
}

enum class Commit { made, race, not_made };

// Back from `commit_sent` or `decision_sent` once the server said that
// nothing was made: the waiting run may give up on the work again (nobody
// else moves the phase on from either).
void nothing_was_made(Attempt* a) {
    for (int sent : {commit_sent, decision_sent}) {
        int expected = sent;
        if (a->phase.compare_exchange_strong(expected, working)) return;
    }
}

// Commits the turn's add. Once the commit is sent its outcome may be lost
// (a connection that breaks, a server that waits for a standby): then the
// add is taken as made, never as failed, so no fallback counts it again;
// the answer says it went unconfirmed, for the store's log. Only an answer
// that says the transaction was rolled back (a race) means it was not made.
Commit commit_turn(const OdbcSession& s, Attempt* a) {
    StoreFailure ignored{};
    int expected = working;
    if (too_late(a) || !a->phase.compare_exchange_strong(expected, commit_sent))
        return (void)odbc_end(s, false, &ignored), Commit::not_made;
    if (odbc_end(s, true, &a->failure)) return Commit::made;
    // A commit refused as a race (a cluster's certification: another node
    // changed the row first) was rolled back whole: the check and add take
    // another turn.
    if (is_race(a->failure)) {
        nothing_was_made(a);
        return Commit::race;
    }
    a->answer.unconfirmed = true;
    return Commit::made;
}

enum class RefusalCount { counted, not_kept, race, failed };

// One turn of a refusal's count: one more on the day's row, or the day's
// row made by it (refused on the day's first request), and the commit;
// the transaction ends here on every path.
RefusalCount count_refusal_once(const OdbcSession& s, StoreValues* v, Attempt* a, StoreFailure* failure) {
    StoreFailure ignored{};
    auto ended = [&](RefusalCount c) { return (void)odbc_end(s, false, &ignored), c; };
    auto after = [&](const StoreFailure& f) {
        odbc_reset(s);
        return ended(says_no_column(f) ? RefusalCount::not_kept : is_race(f) ? RefusalCount::race : RefusalCount::failed);
    };
    if (too_late(a)) return *failure = a->failure, ended(RefusalCount::failed);
    if (!odbc_store_statement(s, TableSql::count_refusal, a->state->table, v, failure)) return after(*failure);
    SQLLEN rows = 0;
    (void)s.f->row_count(s.stmt, &rows);
    odbc_reset(s);
    if (rows == 0 && !odbc_store_statement(s, TableSql::insert_refusal, a->state->table, v, failure))
        return after(*failure);   // another server's row meanwhile: a race, counted on it next turn
    odbc_reset(s);
    if (odbc_end(s, true, failure)) return RefusalCount::counted;
    return is_race(*failure) ? RefusalCount::race : RefusalCount::failed;
}

// Turns of a refusal's count before it is given up and told.
constexpr int kRefusalTurns = 8;

// A refusal, counted in the table's `refused` (where it has the column)
// so that every server's views show the farm's refusals: first in the
// turn's own transaction, which changed nothing, so one commit ends both,
// then, where a race undid it (another node's commit of the row, a
// duplicate first row), in a transaction of its own. The refusal is
// decided first: a count that stalls or fails changes nothing of it, and a
// run that stops waiting meanwhile answers with it. A count that can't be
// made on a table that keeps them is told in the answer, for the log.
void count_refusal(const OdbcSession& s, StoreValues* v, Attempt* a) {
    int expected = working;
    StoreFailure ignored{};
    if (a->answer.allowed || !a->phase.compare_exchange_strong(expected, refusal_decided)) {
        (void)odbc_end(s, false, &ignored);
        return;
    }
    StoreFailure failure{};
    for (int turn = 0; turn < kRefusalTurns; ++turn) {
        failure = StoreFailure{};
        RefusalCount count = count_refusal_once(s, v, a, &failure);
        if (count == RefusalCount::counted || count == RefusalCount::not_kept) return;
        if (count == RefusalCount::failed) break;
        back_off(failure, turn);
    }
    a->answer.refusal_uncounted = true;
    a->failure = failure;
}

// The key's lock where it outlives the transaction (MariaDB's and MySQL's
// last till the session ends, which is the process's end): let go once the
// transaction is over, so the key's next run need not wait for this one to
// exit. Nothing to undo if it fails: the session's end lets it go.
void release_the_key(const OdbcSession& s, StoreValues* v, Attempt* a) {
    StoreFailure ignored{};
    if (v->session_lock && !too_late(a))
        (void)odbc_store_statement(s, TableSql::release_key, a->state->table, v, &ignored);
    v->session_lock = false;
    odbc_reset(s);
}

// An add of 0 KiB allowed on a row that only refusals made makes it the
// day's total, as the file a 0-KiB download makes: the next refusal of the
// day then gives the group's text. True when the row was changed, to be
// committed; a table without the column (whose error leaves nothing to
// undo) has no such row.
bool make_row_a_total(const OdbcSession& s, StoreValues* v, Attempt* a) {
    if (a->request.request_kib != 0) return false;
    StoreFailure ignored{};
    SQLLEN rows = 0;
    bool made = !too_late(a) && odbc_store_statement(s, TableSql::made_total, a->state->table, v, &ignored) &&
                odbc_ok(s.f->row_count(s.stmt, &rows)) && rows == 1;
    odbc_reset(s);
    return made;
}

// Whether the server answered a statement with an error, which in
// autocommit undid it whole: a SQLSTATE of the server's own (the driver's
// are those of a connection, 08, its general ones, HY, and the driver
// manager's, IM), or on MariaDB a server's error number (1000 to 1999 and
// from 3000; the client's own are 2000 to 2999), which also comes under
// HY000 (a lock wait) or 08S01 (a Galera node that is not part of the
// cluster). Any other failure of a statement sent in autocommit (a
// connection lost, a driver's time-out) leaves its outcome unknown.
bool undone_whole(const StoreFailure& failure, DbEngine engine) {
    const char* state = failure.sqlstate;
    bool drivers = strncmp(state, "08", 2) == 0 || strncmp(state, "HY", 2) == 0 || strncmp(state, "IM", 2) == 0 ||
                   strncmp(state, "01", 2) == 0 || state[0] == '\0';
    if (!drivers) return true;
    bool maria = speaks_mysql(engine);
    return maria && ((failure.native >= 1000 && failure.native < 2000) || failure.native >= 3000);
}

// The rows that the text's last statement changed (the ones before it set
// its bounds or took the key's lock), or its error where one of them failed.
bool rows_of_last_result(const OdbcSession& s, SQLLEN* rows, StoreFailure* failure) {
    for (int result = 0; result < 8; ++result) {
        if (!odbc_ok(s.f->row_count(s.stmt, rows))) *rows = 0;
        SQLRETURN rc = s.f->more_results(s.stmt);
        if (rc == SQL_NO_DATA) return true;
        if (!odbc_ok(rc)) {
            odbc_diagnostic(s, false, failure);
            return false;
        }
    }
    return true;
}

enum class AtOnce { counted, no_room, failed, undecided };

// The add as one statement in autocommit: on a row with room, one round
// trip in all. Sent, it is a decision sent, the check and the commit in one:
// an answer that it changed the row counts the request, an error that undid
// it (a race another turn, else a failure) counts nothing, and no answer
// leaves both outcomes open: undecided, never taken as allowed. No room (or
// no row yet) leaves the rest to the turns in a transaction.
AtOnce add_at_once_turns(const OdbcSession& s, StoreValues* v, Attempt* a) {
    for (int turn = 0; turn < kTurns; ++turn) {
        int expected = working;
        if (too_late(a) || !a->phase.compare_exchange_strong(expected, decision_sent)) return AtOnce::failed;
        v->sent = false;
        SQLLEN rows = 0;
        bool answered = odbc_store_statement(s, TableSql::add_at_once, a->state->table, v, &a->failure) &&
                        rows_of_last_result(s, &rows, &a->failure);
        odbc_reset(s);
        if (answered && rows >= 1) {
            a->answer.allowed = true;
            return AtOnce::counted;
        }
        if (answered || !v->sent || is_race(a->failure) || undone_whole(a->failure, v->engine)) {
            nothing_was_made(a);
            if (answered) return AtOnce::no_room;
            if (v->sent && is_race(a->failure)) {
                back_off(a->failure, turn);
                continue;
            }
            return AtOnce::failed;
        }
        return AtOnce::undecided;
    }
    odbc_fail(&a->failure, "40001", "the row kept changing under the check: no turn of it held");
    return AtOnce::failed;
}


// The statements' values of `request`.
StoreValues values_of(const DayRequest& request) {
    StoreValues v{};
    v.add_kib = request.request_kib;
    v.limit_kib = request.limit_kib;
    v.day = odbc_day(request.day);
    for (int w = 0; w < kWindowCount; ++w) {
        v.limited[w] = request.windows[w].limited;
        v.window_limit_kib[w] = request.windows[w].limit_kib;
        v.window_first[w] = odbc_day(civil_from_days(request.windows[w].first_day));
        v.window_last[w] = odbc_day(civil_from_days(request.windows[w].last_day));
    }
    return v;
}

// The check and add in a transaction, a turn at a time: a race takes
// another turn, a refusal is counted, the key's lock goes at each turn's end.
StoreReply add_in_turns(const OdbcSession& s, StoreValues* v, Attempt* a, bool looked) {
    for (int turn = 0; turn < kTurns; ++turn) {
        a->answer = DayAnswer{};   // a race's turn before tells nothing
        bool changed = false;
        Outcome outcome = one_turn(s, v, a, looked && turn == 0, &changed);
        if (outcome == Outcome::done && a->answer.allowed && make_row_a_total(s, v, a)) changed = true;
        if (outcome == Outcome::done && changed) {
            Commit commit = commit_turn(s, a);
            release_the_key(s, v, a);
            if (commit == Commit::race) {
                back_off(a->failure, turn);
                continue;
            }
            return commit == Commit::made ? StoreReply::answered : StoreReply::unusable;
        }
        if (outcome == Outcome::done) {
            count_refusal(s, v, a);
            release_the_key(s, v, a);
            return StoreReply::answered;
        }
        StoreFailure ignored{};
        // What was not committed goes: a race's next turn starts afresh, and
        // a failure leaves nothing. A rollback that fails is let go: the
        // connection's end rolls back all the same.
        (void)odbc_end(s, false, &ignored);
        if (outcome == Outcome::failed) return StoreReply::unusable;
        release_the_key(s, v, a);   // the next turn takes it again
        back_off(a->failure, turn);
    }
    if (!a->failure.message[0]) odbc_fail(&a->failure, "40001", "the row kept changing under the check: no turn of it held");
    return StoreReply::unusable;
}

StoreReply check_and_add_now(Attempt* a) {
    const DayRequest& request = a->request;
    StoreFailure* failure = &a->failure;
    StoreValues v = values_of(request);
    if (!odbc_set_key(request.usage_key, &v.key, failure)) return StoreReply::unusable;
    OdbcApi f{};
    a->loaded = odbc_load(&f);
    if (!a->loaded) {
        odbc_fail(failure, "", "the ODBC driver manager could not be loaded");
        return StoreReply::unusable;
    }
    OdbcSession s(&f, a->state->connection);
    // Unbounded until the engine is known. The add at once bounds its own
    // waits, in its text. PostgreSQL's are bounded in each transaction (SET
    // LOCAL, first in each turn too): a session's SET would cost a round
    // trip, and through a pooler in transaction mode it lands on whichever
    // server connection served it, and stays there for the pooler's next
    // client. Others are bounded before the turns: MariaDB's session also
    // reads committed rows, so that its add on a day's missing row locks no
    // gap that an insert would meet.
    if (!odbc_connect(&s, kOdbcLoginSeconds, 0, failure)) return StoreReply::unusable;
    v.engine = odbc_engine(s);
    // An add of 0 KiB changes no KiB: the turns see to what the row is.
    bool looked = request.request_kib != 0 && adds_at_once(v.engine, has_windows(request));
    if (looked) {
        AtOnce at_once = add_at_once_turns(s, &v, a);
        if (at_once == AtOnce::counted) return StoreReply::answered;
        if (at_once == AtOnce::undecided) return StoreReply::undecided;
        if (at_once == AtOnce::failed) return StoreReply::unusable;
    }
    if (v.engine != DbEngine::postgresql) odbc_bound_session(s, kStatementTimeoutSeconds);
    // The add stays the run's own until it commits: a run that stops
    // waiting before then leaves an open transaction, which the server rolls
    // back when the connection ends, whatever the statement still does. (The
    // session reads committed rows: odbc_connect.)
    if (!odbc_set_autocommit(s, false)) {
        odbc_diagnostic(s, true, failure);
        return StoreReply::unusable;
    }
    return add_in_turns(s, &v, a, looked);
}

void run_attempt(void* context) {
    auto* a = static_cast<Attempt*>(context);
    a->reply = check_and_add_now(a);
}

}  // namespace

KeyLockResult odbc_lock_key(const OdbcSession& s, const char* table, StoreValues* v, StoreFailure* failure) {
    if (v->engine == DbEngine::unknown) return KeyLockResult::not_here;
    bool maria = speaks_mysql(v->engine);
    if (maria) {
        // The lock table first; where it is missing (a table of 1.8), the
        // node's own lock, as before. Any other failure is the lock's: a
        // run that went on without it would not be ordered with the others.
        bool written = odbc_store_statement(s, TableSql::lock_row, table, v, failure);
        odbc_reset(s);
        if (written) return KeyLockResult::row_written;
        if (!says_no_table(*failure)) return KeyLockResult::failed;
        *failure = StoreFailure{};
    }
    if (!odbc_store_statement(s, TableSql::lock_key, table, v, failure)) {
        odbc_reset(s);
        return KeyLockResult::failed;
    }
    SQLBIGINT held = 0;
    SQLLEN indicator = 0;
    bool got = odbc_ok(s.f->fetch(s.stmt)) && odbc_ok(s.f->get_data(s.stmt, 1, SQL_C_SBIGINT, &held, 0, &indicator)) &&
               indicator != SQL_NULL_DATA && held == 1;
    odbc_reset(s);
    if (got) {
        v->session_lock = maria;
        return KeyLockResult::held;
    }
    odbc_fail(failure, "HYT00", "another run held the key's lock past its wait");
    return KeyLockResult::failed;
}

StoreReply odbc_check_and_add(const TotalsStore& store, const DayRequest& request, DayAnswer* answer,
                              StoreFailure* failure) {
    auto& state = *static_cast<OdbcStoreState*>(store.state);
    *answer = DayAnswer{};
    if (state.cut) {
        odbc_fail(failure, "", "ODBC or ODBC_TABLE is longer than the gate reads: the store is not used");
        return StoreReply::unusable;
    }
    if (!is_table_name(state.table)) {
        odbc_fail(failure, "", "ODBC_TABLE is not a plain table name: the store is not used");
        return StoreReply::unusable;
    }
    // On a thread of its own, so that no driver can hold the run past its
    // bound: some wait for a server's greeting with no time-out of their own.
    auto* a = new (std::nothrow) Attempt(&state, request, os_monotonic_ms());
    if (!a) {
        odbc_fail(failure, "HY001", "no memory for the database's work");
        return StoreReply::unusable;
    }
    switch (os_run_bounded(run_attempt, a, kStoreHardLimitMs)) {
        case BoundedRun::finished: break;
        case BoundedRun::not_started:
            delete a;
            odbc_fail(failure, "", "no thread for the database's work");
            return StoreReply::unusable;
        case BoundedRun::timed_out:   // `a` stays with the work; the process ends with the run
            state.abandoned = true;
            int expected = working;
            if (!a->phase.compare_exchange_strong(expected, given_up) && expected == refusal_decided) {
                *answer = a->answer;   // decided before its count began: a refusal stands
                return StoreReply::answered;
            }
            if (expected == commit_sent) {   // the check said it fits, and the add may be made: never counted again
                *answer = DayAnswer::allow();
                answer->unconfirmed = true;
                odbc_fail(failure, "HYT00", "the commit was sent and not confirmed in time: taken as counted in the database");
                return StoreReply::answered;
            }
            if (expected == decision_sent) {   // counted or refused there, or neither: not known
                odbc_fail(failure, "HYT00", "the add was sent and not answered in time: whether the database counted or refused it is not known");
                return StoreReply::undecided;
            }
            odbc_fail(failure, "HYT00", "the database did not answer in time");
            return StoreReply::unusable;
    }
    StoreReply reply = a->reply;
    state.loaded = state.loaded || a->loaded;
    *answer = a->answer;
    *failure = a->failure;
    delete a;
    return reply;
}

namespace {

struct Opening {
    OdbcSession* session;
    SQLULEN statement_seconds;
    StoreFailure failure;
    bool connected;
};

void run_opening(void* context) {
    auto* o = static_cast<Opening*>(context);
    o->connected = odbc_connect(o->session, kOdbcLoginSeconds, o->statement_seconds, &o->failure);
}

}  // namespace

OdbcOpen odbc_open_bounded(OdbcSession* s, SQLULEN statement_seconds, StoreFailure* failure) {
    auto* o = new (std::nothrow) Opening{s, statement_seconds, {}, false};
    if (!o) return OdbcOpen::no_thread;
    switch (os_run_bounded(run_opening, o, kStoreHardLimitMs)) {
        case BoundedRun::finished: break;
        case BoundedRun::not_started: delete o; return OdbcOpen::no_thread;
        case BoundedRun::timed_out: return OdbcOpen::timed_out;   // `o` stays with the work
    }
    bool connected = o->connected;
    *failure = o->failure;
    delete o;
    return connected ? OdbcOpen::connected : OdbcOpen::failed;
}
