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

// Seconds the driver may wait for one of the run's statements.
constexpr SQLULEN kStatementTimeoutSeconds = 1;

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

// Whether the day's row is one that only refusals made (its count below 0,
// see count_refusal). Only asked of a row of 0 KiB about to be refused: a
// table without the column `refused` (whose error leaves nothing to undo)
// never has such a row.
bool made_by_refusals(const OdbcSession& s, StoreValues* v, Attempt* a) {
    StoreFailure ignored{};
    if (too_late(a) || !odbc_store_statement(s, StoreStatement::row_refused, a->state->table, v, &ignored)) {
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
    if (v->engine == DbEngine::postgresql && !run(s, StoreStatement::bound_turn, v, a, &outcome)) return outcome;
    if (windows && !lock_the_key(s, v, a, &outcome)) return outcome;
    SQLLEN rows = 0;
    if (!looked && !run(s, windows ? StoreStatement::add_in_windows : StoreStatement::add, v, a, &outcome)) return outcome;
    if (!looked && !one_row_at_most(s, &rows, &a->failure)) return Outcome::failed;
    if (rows == 1) {
        answer->allowed = true;   // the total before it is not needed: nothing is told of it
        *changed = true;
        return Outcome::done;
    }
    // What the row says: the day's total and, with windows, theirs before it.
    if (!run(s, windows ? StoreStatement::window_totals : StoreStatement::total, v, a, &outcome)) return outcome;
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
    if (!run(s, StoreStatement::insert, v, a, &outcome)) return outcome;   // a duplicate key: again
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
    if (!odbc_store_statement(s, StoreStatement::count_refusal, a->state->table, v, failure)) return after(*failure);
    SQLLEN rows = 0;
    (void)s.f->row_count(s.stmt, &rows);
    odbc_reset(s);
    if (rows == 0 && !odbc_store_statement(s, StoreStatement::insert_refusal, a->state->table, v, failure))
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
        (void)odbc_store_statement(s, StoreStatement::release_key, a->state->table, v, &ignored);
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
    bool made = !too_late(a) && odbc_store_statement(s, StoreStatement::made_total, a->state->table, v, &ignored) &&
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
    bool maria = engine == DbEngine::mariadb || engine == DbEngine::mysql;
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
        bool answered = odbc_store_statement(s, StoreStatement::add_at_once, a->state->table, v, &a->failure) &&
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


StoreReply check_and_add_now(Attempt* a) {
    const OdbcStoreState& state = *a->state;
    const DayRequest& request = a->request;
    StoreFailure* failure = &a->failure;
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
    if (!odbc_set_key(request.usage_key, &v.key)) {
        odbc_fail(failure, "22001", "the key is too long for the table");
        return StoreReply::unusable;
    }
    OdbcApi f{};
    a->loaded = odbc_load(&f);
    if (!a->loaded) {
        odbc_fail(failure, "", "the ODBC driver manager could not be loaded");
        return StoreReply::unusable;
    }
    OdbcSession s(&f, state.connection);
    // Unbounded until the engine is known. PostgreSQL's waits are bounded in
    // each transaction (SET LOCAL, in the add at once's own text and first
    // in each turn): a session's SET would cost a round trip, and through a
    // pooler in transaction mode it lands on whichever server connection
    // served it, and stays there for the pooler's next client. Others are
    // bounded now: MariaDB's session also reads committed rows, so that its
    // add on a day's missing row locks no gap that an insert would meet.
    if (!odbc_connect(&s, kOdbcLoginSeconds, 0, failure)) return StoreReply::unusable;
    v.engine = odbc_engine(s);
    if (v.engine != DbEngine::postgresql) odbc_bound_session(s, kStatementTimeoutSeconds);
    // An add of 0 KiB changes no KiB: the turns see to what the row is.
    bool looked = request.request_kib != 0 && adds_at_once(v.engine, has_windows(request));
    if (looked) {
        AtOnce at_once = add_at_once_turns(s, &v, a);
        if (at_once == AtOnce::counted) return StoreReply::answered;
        if (at_once == AtOnce::undecided) return StoreReply::undecided;
        if (at_once == AtOnce::failed) return StoreReply::unusable;
    }
    // The add stays the run's own until it commits: a run that stops
    // waiting before then leaves an open transaction, which the server rolls
    // back when the connection ends, whatever the statement still does. (The
    // session reads committed rows: odbc_connect.)
    if (!odbc_set_autocommit(s, false)) {
        odbc_diagnostic(s, true, failure);
        return StoreReply::unusable;
    }
    for (int turn = 0; turn < kTurns; ++turn) {
        a->answer = DayAnswer{};   // a race's turn before tells nothing
        bool changed = false;
        Outcome outcome = one_turn(s, &v, a, looked && turn == 0, &changed);
        if (outcome == Outcome::done && a->answer.allowed && make_row_a_total(s, &v, a)) changed = true;
        if (outcome == Outcome::done && changed) {
            Commit commit = commit_turn(s, a);
            release_the_key(s, &v, a);
            if (commit == Commit::race) {
                back_off(a->failure, turn);
                continue;
            }
            return commit == Commit::made ? StoreReply::answered : StoreReply::unusable;
        }
        if (outcome == Outcome::done) {
            count_refusal(s, &v, a);
            release_the_key(s, &v, a);
            return StoreReply::answered;
        }
        StoreFailure ignored{};
        // What was not committed goes: a race's next turn starts afresh, and
        // a failure leaves nothing. A rollback that fails is let go: the
        // connection's end rolls back all the same.
        (void)odbc_end(s, false, &ignored);
        if (outcome == Outcome::failed) return StoreReply::unusable;
        release_the_key(s, &v, a);   // the next turn takes it again
        back_off(a->failure, turn);
    }
    if (!a->failure.message[0]) odbc_fail(failure, "40001", "the row kept changing under the check: no turn of it held");
    return StoreReply::unusable;
}

void run_attempt(void* context) {
    auto* a = static_cast<Attempt*>(context);
    a->reply = check_and_add_now(a);
}

}  // namespace

KeyLockResult odbc_lock_key(const OdbcSession& s, const char* table, StoreValues* v, StoreFailure* failure) {
    if (v->engine == DbEngine::unknown) return KeyLockResult::not_here;
    bool maria = v->engine == DbEngine::mariadb || v->engine == DbEngine::mysql;
    if (maria) {
        // The lock table first; where it is missing (a table of 1.8), the
        // node's own lock, as before. Any other failure is the lock's: a
        // run that went on without it would not be ordered with the others.
        bool written = odbc_store_statement(s, StoreStatement::lock_row, table, v, failure);
        odbc_reset(s);
        if (written) return KeyLockResult::row_written;
        if (!says_no_table(*failure)) return KeyLockResult::failed;
        *failure = StoreFailure{};
    }
    if (!odbc_store_statement(s, StoreStatement::lock_key, table, v, failure)) {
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

// A key's form, written unit by unit: a UTF-8 character as it is, or a byte
// as '%' and two hex digits; it counts the characters the column holds.
struct FormWriter {
    char* out;
    size_t len = 0, chars = 0;
    bool put(const char* unit, size_t n, size_t count, size_t max_chars) {
        if (chars + count > max_chars || len + n >= kTableKeyRoom) return false;
        memcpy(out + len, unit, n);
        len += n;
        chars += count;
        return true;
    }
    bool put_byte(unsigned char c, size_t max_chars) {
        char unit[3];
        put_percent_escape(c, unit);
        return put(unit, 3, 3, max_chars);
    }
};

// The characters a long key's form keeps of the key before its digest:
// with '%', "%~" and 64 hex digits the form fills the column.
constexpr size_t kLongKeyHead = kTableKeyChars - 1 - 2 - 2 * kSha256Bytes;

// Writes the key's units into `w` up to `max_chars`: as they are for a
// plain key, else with the bytes a database could fold escaped. False when
// the key did not fit whole.
bool put_units(const char* key, size_t len, bool as_is, size_t blanks, size_t max_chars, FormWriter* w) {
    for (size_t i = 0; i < len;) {
        size_t n = utf8_char_length(key + i, len - i);
        unsigned char c = static_cast<unsigned char>(key[i]);
        bool escaped = !as_is && (n == 0 || (n == 1 && key_byte_is_escaped(c)) || i >= len - blanks);
        if (escaped ? !w->put_byte(c, max_chars) : !w->put(key + i, n, 1, max_chars)) return false;
        i += escaped ? 1 : n;
    }
    return true;
}

}  // namespace

void table_key_form(const char* usage_key, char* out) {
    size_t len = strlen(usage_key), plain = 0;   // `plain`: how far the key is UTF-8
    while (plain < len) {
        size_t n = utf8_char_length(usage_key + plain, len - plain);
        if (n == 0) break;
        plain += n;
    }
    size_t blanks = 0;
    while (blanks < len && usage_key[len - 1 - blanks] == ' ') ++blanks;
    bool as_is = plain == len && blanks == 0 && usage_key[0] != '%';
    FormWriter w{out};
    bool whole = (as_is || w.put("%", 1, 1, kTableKeyChars)) &&
                 put_units(usage_key, len, as_is, blanks, kTableKeyChars, &w);
    if (!whole) {
        // Too long for the column: '%', as much of the escaped key as fits,
        // "%~" and the SHA-256 of the whole key, so each key keeps a text
        // of its own (the escape never writes "%~").
        w = FormWriter{out};
        (void)w.put("%", 1, 1, kTableKeyChars);
        (void)put_units(usage_key, len, false, blanks, 1 + kLongKeyHead, &w);
        uint8_t digest[kSha256Bytes];
        sha256(usage_key, len, digest);
        char tail[2 + 2 * kSha256Bytes] = {'%', '~'};
        for (size_t i = 0; i < kSha256Bytes; ++i) {
            tail[2 + 2 * i] = kHexDigits[digest[i] >> 4];
            tail[3 + 2 * i] = kHexDigits[digest[i] & 15];
        }
        if (!w.put(tail, sizeof tail, sizeof tail, kTableKeyChars)) w.len = 0;   // never: the head left room
    }
    out[w.len] = '\0';
}

bool key_of_table_form(const char* stored, size_t n, char* out, size_t* out_len) {
    *out_len = 0;
    if (n == 0 || stored[0] != '%') {
        memcpy(out, stored, n);
        out[n] = '\0';
        *out_len = n;
        return true;
    }
    size_t o = 0;
    for (size_t i = 1; i < n; ++i) {
        if (stored[i] != '%') {
            out[o++] = stored[i];
            continue;
        }
        // A long key's digest: shown by its first digits, after a mark.
        if (i + 1 < n && stored[i + 1] == '~') {
            if (n - i - 2 != 2 * kSha256Bytes) return false;
            for (size_t j = i + 2; j < n; ++j)
                if (upper_hex_value(stored[j]) < 0) return false;
            memcpy(out + o, "...~", 4);
            memcpy(out + o + 4, stored + i + 2, 12);
            o += 16;
            break;
        }
        int value = i + 2 < n ? percent_escaped(stored + i) : -1;
        if (value < 0) return false;
        out[o++] = static_cast<char>(value);
        i += 2;
    }
    out[o] = '\0';
    *out_len = o;
    return true;
}

bool odbc_set_key(const char* usage_key, OdbcKey* key) {
    char form[kTableKeyRoom];
    key->bytes = 0;
    table_key_form(usage_key, form);
    size_t units = to_sqlwchar(form, key->text, sizeof key->text / sizeof key->text[0]);
    key->bytes = static_cast<SQLLEN>(units * sizeof(SQLWCHAR));
    return units != 0 || form[0] == '\0';
}

bool odbc_bind_key(const OdbcSession& s, SQLUSMALLINT n, OdbcKey* key) {
    return odbc_bind_text(s, n, key->text, static_cast<SQLLEN>(sizeof key->text), &key->bytes, kTableKeyChars);
}

namespace {

// A window's total on its other days, as an expression: the sum of the
// key's rows from the window's first day to its last, the request's day
// left out. Inside the UPDATE of the same table MariaDB and MySQL take it
// only from a derived table.
bool put_past_sum(char* out, const char* table, bool derived, const char* alias) {
    const char* sum = "SELECT COALESCE(SUM(kib), 0) FROM ";
    const char* where = " WHERE usage_key = ? AND day >= ? AND day <= ? AND day <> ?";
    size_t at = strlen(out);
    if (!derived) return join_text(out + at, kTableSqlRoom - at, {"(", sum, table, where, ")"});
    return join_text(out + at, kTableSqlRoom - at,
                     {"(SELECT s FROM (SELECT COALESCE(SUM(kib), 0) AS s FROM ", table, where, ") AS ", alias, ")"});
}

const char* const kPastAlias[kWindowCount] = {"past_week", "past_month"};

// What a statement's parameter binds: the key, the day, the KiB to add, the
// room under the day's limit for them; and of a window its room, its first
// day and its last.
enum class Param : uint8_t { key, day, add_kib, room_kib, window_room, window_first, window_last };
struct BoundParam {
    Param what;
    Window window;   // for the window's own
};
// A statement's parameters, in the order of its text's '?'.
struct Params {
    static constexpr size_t kMost = 24;
    BoundParam at[kMost];
    size_t count = 0;
    bool put(Param what, Window window = kWeek) {
        if (count == kMost) return false;
        at[count++] = {what, window};
        return true;
    }
    bool put_all(std::initializer_list<Param> list) {
        for (Param what : list)
            if (!put(what)) return false;
        return true;
    }
};

// The statements that are one text of table_sql each, and their
// parameters. The key's lock is each engine's own; the rest are the same
// on every one.
struct PlainStatement {
    StoreStatement which;
    TableSql text;
    size_t count;
    Param params[4];
};
const PlainStatement kPlainStatements[] = {
    {StoreStatement::add, TableSql::add, 4, {Param::add_kib, Param::key, Param::day, Param::room_kib}},
    {StoreStatement::total, TableSql::day_total, 2, {Param::key, Param::day}},
    {StoreStatement::insert, TableSql::insert, 3, {Param::key, Param::day, Param::add_kib}},
    {StoreStatement::count_refusal, TableSql::count_refusal, 2, {Param::key, Param::day}},
    {StoreStatement::insert_refusal, TableSql::insert_refusal, 2, {Param::key, Param::day}},
    {StoreStatement::row_refused, TableSql::row_refused, 2, {Param::key, Param::day}},
    {StoreStatement::add_refusals, TableSql::add_refusals, 4, {Param::add_kib, Param::add_kib, Param::key, Param::day}},
    {StoreStatement::insert_refusals, TableSql::insert_refusals, 3, {Param::key, Param::day, Param::add_kib}},
    {StoreStatement::lock_key, TableSql::lock_key, 1, {Param::key}},
    {StoreStatement::lock_row, TableSql::lock_row, 1, {Param::key}},
    {StoreStatement::release_key, TableSql::release_key, 1, {Param::key}},
    {StoreStatement::made_total, TableSql::made_total, 2, {Param::key, Param::day}},
};

const PlainStatement* plain_statement(StoreStatement which) {
    for (const PlainStatement& p : kPlainStatements)
        if (p.which == which) return &p;
    return nullptr;
}

// A window's sum of its other days: key, first day, last day, the day.
bool put_past_params(Params* params, Window w) {
    return params->put(Param::key) && params->put(Param::window_first, w) && params->put(Param::window_last, w) &&
           params->put(Param::day);
}

// The text of the statements with windows, and their parameters.
bool window_statement(StoreStatement which, const char* table, const StoreValues& v, char* sql, Params* params) {
    bool maria = v.engine == DbEngine::mariadb || v.engine == DbEngine::mysql;
    if (which == StoreStatement::add_in_windows) {
        if (!table_sql(TableSql::add, v.engine, table, sql) ||
            !params->put_all({Param::add_kib, Param::key, Param::day, Param::room_kib}))
            return false;
        for (Window w : {kWeek, kMonth}) {
            if (!v.limited[w]) continue;
            size_t at = strlen(sql);
            if (!join_text(sql + at, kTableSqlRoom - at, {" AND kib <= ? - "}) ||
                !put_past_sum(sql, table, maria, kPastAlias[w]) || !params->put(Param::window_room, w) ||
                !put_past_params(params, w))
                return false;
        }
        return true;
    }
    // The day's total and both windows' totals before it, in one row.
    if (!join_text(sql, kTableSqlRoom, {"SELECT (SELECT kib FROM ", table, " WHERE usage_key = ? AND day = ?)"}) ||
        !params->put_all({Param::key, Param::day}))
        return false;
    for (Window w : {kWeek, kMonth}) {
        size_t at = strlen(sql);
        if (!join_text(sql + at, kTableSqlRoom - at, {", "}) || !put_past_sum(sql, table, false, nullptr) ||
            !put_past_params(params, w))
            return false;
    }
    return true;
}


// The add as one text for adds_at_once. On PostgreSQL the bounds come
// first (SET LOCAL lasts the text's implicit transaction, so they hold
// through a pooler that hands the server connection on), then the key's
// lock where the request has windows (held to the text's end, its sums read
// after it), then the add; MariaDB's session is bounded already, and it
// adds at once for the day alone (adds_at_once). It changes a row only where
// the key has one row of the day: on a table without its primary key it
// changes none, and the turns in a transaction find out why.
bool at_once_statement(const char* table, const StoreValues& v, char* sql, Params* params) {
    bool maria = v.engine == DbEngine::mariadb;
    bool windows = v.limited[kWeek] || v.limited[kMonth];
    char lock[kTableSqlRoom] = "", add[kTableSqlRoom], bounds[256];
    if (windows && (!table_sql(TableSql::lock_key, v.engine, table, lock) || !params->put(Param::key)))
        return false;
    bool formed = windows ? window_statement(StoreStatement::add_in_windows, table, v, add, params)
                          : table_sql(TableSql::add, v.engine, table, add) &&
                                params->put_all({Param::add_kib, Param::key, Param::day, Param::room_kib});
    const char* count = maria ? " AND (SELECT n FROM (SELECT COUNT(*) AS n FROM " : " AND (SELECT COUNT(*) FROM ";
    const char* count_end = maria ? " WHERE usage_key = ? AND day = ?) AS one_row) = 1" : " WHERE usage_key = ? AND day = ?) = 1";
    formed = formed && params->put_all({Param::key, Param::day});
    if (maria) return formed && join_text(sql, kTableSqlRoom, {add, count, table, count_end});
    return formed && pg_local_bounds(kStatementTimeoutSeconds, true, bounds, sizeof bounds) &&
           join_text(sql, kTableSqlRoom, {bounds, "; ", lock, windows ? "; " : "", add, count, table, count_end});
}

// Binds the parameter `n` as `param` says, from `v`.
bool bind_param(const OdbcSession& s, SQLUSMALLINT n, BoundParam param, StoreValues* v) {
    switch (param.what) {
        case Param::key: return odbc_bind_key(s, n, &v->key);
        case Param::day: return odbc_bind_day(s, n, &v->day);
        case Param::add_kib: return odbc_bind_bigint(s, n, &v->add_kib);
        case Param::room_kib: return odbc_bind_bigint(s, n, &v->room_kib);
        case Param::window_room: return odbc_bind_bigint(s, n, &v->window_room_kib[param.window]);
        case Param::window_first: return odbc_bind_day(s, n, &v->window_first[param.window]);
        case Param::window_last: return odbc_bind_day(s, n, &v->window_last[param.window]);
    }
    return false;
}

}  // namespace

bool odbc_store_statement(const OdbcSession& s, StoreStatement which, const char* table, StoreValues* v,
                          StoreFailure* failure) {
    // The check compares the total with the room under the limit for the
    // KiB to add, so no total, however near the top of a BIGINT, can
    // overflow in it.
    char sql[kTableSqlRoom];
    Params params;
    bool formed = false;
    if (which == StoreStatement::add_in_windows || which == StoreStatement::window_totals) {
        formed = window_statement(which, table, *v, sql, &params);
    } else if (which == StoreStatement::bound_turn) {
        formed = pg_local_bounds(kStatementTimeoutSeconds, true, sql, sizeof sql) != 0;
    } else if (which == StoreStatement::add_at_once) {
        formed = adds_at_once(v->engine, v->limited[kWeek] || v->limited[kMonth]) && at_once_statement(table, *v, sql, &params);
    } else if (const PlainStatement* plain = plain_statement(which)) {
        bool key_lock = which == StoreStatement::lock_key || which == StoreStatement::release_key ||
                        which == StoreStatement::lock_row;
        DbEngine engine = key_lock ? v->engine : DbEngine::unknown;
        formed = table_sql(plain->text, engine, table, sql);
        for (size_t i = 0; formed && i < plain->count; ++i) formed = params.put(plain->params[i]);
    }
    if (!formed) {
        odbc_fail(failure, "", which == StoreStatement::lock_key ? "the database is of a kind the gate has no key lock for"
                                                                 : "ODBC_TABLE is too long");
        return false;
    }
    odbc_reset(s);
    // The rooms the decision's rule gives (room_under), never a room of the
    // statement's own.
    uint32_t add = v->add_kib < 0 ? 0 : v->add_kib > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v->add_kib);
    v->room_kib = room_under(v->limit_kib, add);
    for (int w = 0; w < kWindowCount; ++w) v->window_room_kib[w] = room_under(v->window_limit_kib[w], add);
    for (size_t i = 0; i < params.count; ++i) {
        if (!bind_param(s, static_cast<SQLUSMALLINT>(i + 1), params.at[i], v)) {
            odbc_diagnostic(s, false, failure);
            return false;
        }
    }
    v->sent = true;
    return odbc_exec(s, sql, failure);
}

// PostgreSQL takes the add at once with or without windows (the key's lock
// in the add's own text), MariaDB for the day alone (the key's lock of a
// window is a row the add's own transaction must write); other engines
// bound the session and add in a transaction.
bool adds_at_once(DbEngine engine, bool windows) {
    return engine == DbEngine::postgresql || (engine == DbEngine::mariadb && !windows);
}

static_assert(kPruneBatchRows == 5000, "the batch's size as the statements' text says it");

namespace {

// The key column's type, as each engine must have it: binary collations
// that pad no blanks, so 'abc' and 'abc ' stay two keys, and so do keys
// that differ in letter case or an accent.
const char* key_column_type(DbEngine engine) {
    switch (engine) {
        case DbEngine::postgresql: return "VARCHAR(255)";
        case DbEngine::mariadb: return "VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin";
        case DbEngine::mysql: return "VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_bin";
        case DbEngine::sqlserver: return "NVARCHAR(255) COLLATE Latin1_General_100_BIN2";
        case DbEngine::unknown: break;
    }
    return nullptr;
}

}  // namespace

bool column_fix_sql(DbEngine engine, const char* table, const char* column, char* out) {
    const char* key = key_column_type(engine);
    if (!key) return false;
    bool is_key = strcmp(column, "usage_key") == 0;
    const char* type = is_key ? key : strcmp(column, "day") == 0 ? "DATE" : "BIGINT";
    auto put = [out](std::initializer_list<const char*> parts) { return join_text(out, kTableSqlRoom, parts); };
    switch (engine) {
        case DbEngine::postgresql: return put({"ALTER TABLE ", table, " ALTER COLUMN ", column, " TYPE ", type});
        case DbEngine::mariadb:
        case DbEngine::mysql: return put({"ALTER TABLE ", table, " MODIFY ", column, " ", type, " NOT NULL"});
        case DbEngine::sqlserver: return put({"ALTER TABLE ", table, " ALTER COLUMN ", column, " ", type, " NOT NULL"});
        case DbEngine::unknown: break;
    }
    return false;
}

bool refused_column_sql(DbEngine engine, const char* table, char* out) {
    if (engine == DbEngine::unknown) return false;
    return join_text(out, kTableSqlRoom, {"ALTER TABLE ", table, engine == DbEngine::sqlserver ? " ADD" : " ADD COLUMN",
                                          " refused BIGINT NOT NULL DEFAULT 0"});
}

bool table_sql(TableSql which, DbEngine engine, const char* table, char* out) {
    const char* t = table;
    auto put = [out](std::initializer_list<const char*> parts) { return join_text(out, kTableSqlRoom, parts); };
    const char* dot = strchr(table, '.');
    const char* bare = dot ? dot + 1 : table;   // the constraint's name, without the schema
    bool maria = engine == DbEngine::mariadb || engine == DbEngine::mysql;
    switch (which) {
        case TableSql::add: return put({"UPDATE ", t, " SET kib = kib + ? WHERE usage_key = ? AND day = ? AND kib <= ?"});
        case TableSql::day_total: return put({"SELECT kib FROM ", t, " WHERE usage_key = ? AND day = ?"});
        case TableSql::insert: return put({"INSERT INTO ", t, " (usage_key, day, kib) VALUES (?, ?, ?)"});
        case TableSql::span_rows: return put({"SELECT usage_key, day, kib FROM ", t, " WHERE day >= ? AND day <= ?"});
        case TableSql::key_span_rows:
            return put({"SELECT usage_key, day, kib FROM ", t, " WHERE usage_key = ? AND day >= ? AND day <= ?"});
        case TableSql::reset_span:
            return put({"UPDATE ", t, " SET kib = 0 WHERE usage_key = ? AND day >= ? AND day <= ?"});
        case TableSql::count_before: return put({"SELECT COUNT(*) FROM ", t, " WHERE day < ?"});
        case TableSql::prune_batch:
            // Each engine's bounded DELETE; one this program does not know deletes all at once.
            if (maria) return put({"DELETE FROM ", t, " WHERE day < ? LIMIT 5000"});
            if (engine == DbEngine::postgresql)
                return put({"DELETE FROM ", t, " WHERE ctid IN (SELECT ctid FROM ", t, " WHERE day < ? LIMIT 5000)"});
            if (engine == DbEngine::sqlserver) return put({"DELETE TOP (5000) FROM ", t, " WHERE day < ?"});
            return put({"DELETE FROM ", t, " WHERE day < ?"});
        case TableSql::count_day: return put({"SELECT COUNT(*) FROM ", t, " WHERE day = ?"});
        case TableSql::delete_day: return put({"DELETE FROM ", t, " WHERE day = ?"});
        case TableSql::describe_columns: return put({"SELECT usage_key, day, kib FROM ", t, " WHERE 1 = 0"});
        case TableSql::describe_any: return put({"SELECT * FROM ", t, " WHERE 1 = 0"});
        // A row that only refusals made counts them below 0 and holds 0 KiB:
        // it is no total of the day (a refusal makes no statistics file)
        // until an add gives it KiB or a reset makes its count positive.
        case TableSql::count_refusal:
            return put({"UPDATE ", t, " SET refused = CASE WHEN refused < 0 THEN refused - 1 ELSE refused + 1 END "
                        "WHERE usage_key = ? AND day = ?"});
        case TableSql::insert_refusal: return put({"INSERT INTO ", t, " (usage_key, day, kib, refused) VALUES (?, ?, 0, -1)"});
        case TableSql::add_refusals:
            return put({"UPDATE ", t, " SET refused = CASE WHEN refused < 0 THEN refused - ? ELSE refused + ? END "
                        "WHERE usage_key = ? AND day = ?"});
        case TableSql::insert_refusals:
            return put({"INSERT INTO ", t, " (usage_key, day, kib, refused) VALUES (?, ?, 0, 0 - ?)"});
        case TableSql::span_refusals:
            return put({"SELECT usage_key, day, ABS(refused) FROM ", t, " WHERE day >= ? AND day <= ? AND refused <> 0"});
        case TableSql::reset_span_refused:
            return put({"UPDATE ", t, " SET kib = 0, refused = ABS(refused) WHERE usage_key = ? AND day >= ? AND day <= ? "
                        "AND (kib <> 0 OR refused >= 0)"});
        case TableSql::span_totals:
            return put({"SELECT usage_key, day, kib FROM ", t, " WHERE day >= ? AND day <= ? AND (kib <> 0 OR refused >= 0)"});
        case TableSql::key_span_totals:
            return put({"SELECT usage_key, day, kib FROM ", t,
                        " WHERE usage_key = ? AND day >= ? AND day <= ? AND (kib <> 0 OR refused >= 0)"});
        case TableSql::describe_refused: return put({"SELECT refused FROM ", t, " WHERE 1 = 0"});
        case TableSql::row_refused: return put({"SELECT refused FROM ", t, " WHERE usage_key = ? AND day = ?"});
        case TableSql::made_total:
            return put({"UPDATE ", t, " SET refused = -refused WHERE usage_key = ? AND day = ? AND refused < 0"});
        // Named after the key, in a name space of the gate's own; each waits
        // as long as a row's lock may (lock_timeout, 1 s).
        case TableSql::lock_key:
            if (engine == DbEngine::postgresql)
                return put({"SELECT 1 FROM pg_advisory_xact_lock(hashtext('ipdailylim'), hashtext(?))"});
            if (maria) return put({"SELECT GET_LOCK(CONCAT('ipdailylim:', MD5(?)), 1)"});
            // SQL Server's batch says nothing of its own statements before
            // its one row (its count stays on for the add's after it).
            if (engine == DbEngine::sqlserver)
                return put({"SET NOCOUNT ON; DECLARE @held int; EXEC @held = sp_getapplock @Resource = ?, @LockMode = 'Exclusive', "
                            "@LockOwner = 'Transaction', @LockTimeout = 1000; SET NOCOUNT OFF; SELECT CASE WHEN @held >= 0 THEN 1 ELSE 0 END"});
            return false;
        case TableSql::release_key: return maria && put({"DO RELEASE_LOCK(CONCAT('ipdailylim:', MD5(?)))"});
        // A write that always changes the row: a cluster certifies changed rows alone.
        case TableSql::lock_row:
            return maria && put({"INSERT INTO ", t, kLockTableSuffix,
                                 " (usage_key, turns) VALUES (?, 1) ON DUPLICATE KEY UPDATE turns = 1 - turns"});
        case TableSql::create_lock:
            if (!maria) return false;
            return put({"CREATE TABLE ", t, kLockTableSuffix, " (usage_key ", key_column_type(engine), " NOT NULL, turns BIGINT NOT NULL, "
                        "PRIMARY KEY (usage_key)) ENGINE=InnoDB"});
        case TableSql::describe_lock: return maria && put({"SELECT usage_key, turns FROM ", t, kLockTableSuffix, " WHERE 1 = 0"});
        case TableSql::create: break;
    }
    const char* key = key_column_type(engine);
    if (!key) return false;
    const char* columns = " NOT NULL, day DATE NOT NULL, kib BIGINT NOT NULL, refused BIGINT NOT NULL DEFAULT 0, ";
    if (engine == DbEngine::sqlserver)
        return put({"CREATE TABLE ", t, " (usage_key ", key, columns, "CONSTRAINT pk_", bare, " PRIMARY KEY (usage_key, day))"});
    return put({"CREATE TABLE ", t, " (usage_key ", key, columns, "PRIMARY KEY (usage_key, day))", maria ? " ENGINE=InnoDB" : ""});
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
