// Where the day's totals live, as both programs speak to them: the gate
// asks a store to check a request against its limit and add it in the same
// step, so no run of the same key and day comes between the read and the
// write; IpDailyStat reads the totals of spans of days, resets and prunes
// them. Each store owns its storage: no caller forms its names or its
// statements. The statistics files are one store (store/files/), the
// farm's table the other (store/odbc/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/calendar.h"

// What a run does when a database store can't be used: count in the local
// statistics files (a farm quota becomes per-server quotas, never none),
// refuse limited requests, or let them through uncounted.
enum class StoreFallback { local, refuse, allow };

// A window's limit for a request: none, or its KiB over every day of the
// window that holds the request's day, `first_day` to `last_day`
// (days_from_civil): a later day's KiB count too, as a clock set back or a
// run that waited past midnight for the key finds them.
struct WindowLimit {
    bool limited;
    int64_t limit_kib;
    long first_day;
    long last_day;
};

// How long a request waits for another run of the same key before it goes
// on unlocked, as if there were no lock at all.
constexpr uint32_t kLockWaitMs = 2000;

struct DayRequest {
    const char* usage_key = nullptr;
    CivilDate day{};
    uint32_t request_kib = 0;
    int32_t limit_kib = 0;
    uint32_t lock_wait_ms = 0;   // how long the files may wait for another run of the key
    WindowLimit windows[kWindowCount] = {};
};

// Which limit a refused request would have passed: the day's first, then
// the week's, then the month's; or `store`: the store could not be used and
// its fallback refuses (the reply is the day's, the refusal log says so).
enum class RefusedBy { none, day, week, month, store };

// A window's refusal, and the window a refusal names (false for the day's,
// the store's and none).
constexpr RefusedBy refusal_of_window(Window w) { return w == kWeek ? RefusedBy::week : RefusedBy::month; }
inline bool window_of_refusal(RefusedBy by, Window* out) {
    if (by != RefusedBy::week && by != RefusedBy::month) return false;
    *out = by == RefusedBy::week ? kWeek : kMonth;
    return true;
}

struct DayAnswer {
    bool allowed = false;        // within the limits, and added to the day's total
    bool had_total = false;      // the key had a total for the day before this request
    int64_t total_kib = 0;       // that total (0 without one)
    bool unconfirmed = false;    // allowed and taken as added: its commit was sent after the check, never confirmed
    bool refusal_uncounted = false;   // refused, and the store's count of refusals could not take it (failure told)
    RefusedBy refused_by = RefusedBy::none;   // for a refusal
    int64_t window_total_kib = 0;             // a window's refusal: the window's total before the request

    // Allowed with no total known (a fallback that lets it through).
    static DayAnswer allow() {
        DayAnswer a;
        a.allowed = true;
        return a;
    }
    // Refused by `by`, on the day's total (and a window's, for a window's refusal).
    static DayAnswer refuse(RefusedBy by, bool had_total, int64_t total, int64_t window_total = 0) {
        DayAnswer a;
        a.refused_by = by;
        a.had_total = had_total;
        a.total_kib = total;
        a.window_total_kib = window_total;
        return a;
    }
};


// Why a store could not answer, for the store's log: the SQLSTATE (empty
// when the failure is not the database's) and the driver's message, with no
// password in it.
struct StoreFailure {
    char sqlstate[6];
    char message[512];
    int32_t native;   // the engine's own error number, 0 when none was given
};

// What a check of a store found (IpDailyStat --check): one finding each.
struct StoreFinding {
    enum Kind { ok, warning, error } kind;
    std::string text;
};

// A total as a store reads it back: the key as the server passed it (as far
// as the store can tell: a long key of the table is its head and digest),
// its day (days_from_civil) and its KiB.
struct StoredTotal {
    const char* key;
    size_t key_len;
    long day;
    int64_t kib;
};

// Where a read of totals goes: `take` gets each total, in no set order;
// `expect`, when set, hears first how many are coming if the store knows.
// A read of every key counts what the statistics folder holds besides
// totals (the files alone). Where `take_refused` is set and the store keeps
// the farm's refusals (the table's optional column `refused`), it gets each
// key's count of a day, as a total's KiB, from the same reading, and
// `refusals_read` says so; false, nothing given, where the store keeps none
// (the files, a table of 1.7: each server's refusal log holds its own).
struct TotalsReader {
    void (*take)(void* context, const StoredTotal& total);
    void (*expect)(void* context, size_t totals);
    void* context;
    size_t skipped;       // entries not of the gate's names
    size_t temporaries;   // temporaries of the gate's left in the folder
    void (*take_refused)(void* context, const StoredTotal& count);
    bool refusals_read;
};

// The totals of a reset's days before it: how many days had one, and
// their KiB.
struct ResetAnswer {
    size_t days;
    int64_t kib;
    bool had_total() const { return days != 0; }
};

// What a prune tells as it goes: a line for each thing it removes (or, on a
// dry run, would), or its count, or a failure to remove one. The files'
// listing shows `besides` every other entry of the folder, so the caller's
// own files there (the logs) need no listing of their own.
struct PruneReporter {
    void (*line)(void* context, std::string_view text, bool failed);
    void (*besides)(void* context, const char* name, bool is_dir);
    void* context;
    size_t files;      // statistics files removed, or to be
    size_t failures;   // what could not be removed
};

// One entry of the folder `dir` removed (with `dry_run`, only told): its
// line ("removed NAME", "would remove NAME" or "could not remove NAME") to
// `reporter`, and its count. `path` and `line` are the caller's rooms,
// kept from entry to entry: a prune names many.
void prune_entry(const char* dir, std::string_view name, bool dry_run, PruneReporter* reporter, std::string* path,
                 std::string* line);

// What became of an add of --merge-local: made and committed, not made
// (rolled back, or never tried), or not known (the commit was sent and not
// answered).
enum class AddOutcome { added, not_added, unknown };

// What a drain of one store into another tells of each total, as it goes:
// a total left between the steps of a drain that stopped, one that can't be
// read, one that a dry run would move, one that could not be taken out, and
// one added to the other store, or not, or not known to be.
enum class DrainStep { left_by_stop, unreadable, would_move, not_taken, moved, not_added, unknown };
struct DrainItem {
    DrainStep step;
    const char* place;        // where the total is kept: its file's name
    const char* taken_place;  // where it is while it moves: the file's name then
    const char* key;          // as the server passed it
    CivilDate day;
    bool kib_known;           // a total left by a stop may not be readable
    int64_t kib;
    bool cleared;             // moved: it is gone from here; not_added: it is back in its place
    const StoreFailure* failure;   // not_added, unknown
};
// Where a drain goes: `add` adds a total to the other store in a step of
// its own; `tell` hears each total's step.
struct DrainSink {
    AddOutcome (*add)(void* context, const char* key, const CivilDate& day, int64_t kib, StoreFailure* failure);
    void (*tell)(void* context, const DrainItem& item);
    void* context;
};
struct DrainSummary {
    bool no_place = false;   // nothing to drain: the store has no place of its own (no folder)
    size_t found = 0;        // totals found, those left by a stop apart
    size_t moved = 0;
    int64_t moved_kib = 0;
    bool complete = true;    // every total moved (or, dry, would be): none left, failed or stopped
};

// --create-table's outcomes.
enum class StoreCreate { created, exists, other_columns, no_sql, not_needed, failed };

// How a store met the gate's question: it answered; it could not be used,
// and nothing was added; or the statement that both checks and adds was
// sent and its answer lost, so the store may have added the request or
// refused it: no answer at all, which the fallback decides.
enum class StoreReply { answered, unusable, undecided };

struct TotalsStore;
struct TotalsStoreOps {
    // The gate's one question. Fills `answer` for `request` and says
    // `answered`; a total that can't be stored leaves the day's total as it
    // was, and the request is judged all the same. `unusable` or
    // `undecided`, with `failure` told, when it has no answer: the caller
    // then takes its fallback. An answer that is `unconfirmed` or
    // `refusal_uncounted` comes with `failure` told too, for the log.
    StoreReply (*check_and_add)(const TotalsStore& store, const DayRequest& request, DayAnswer* answer,
                                StoreFailure* failure);
    // The totals of the days `first_day` to `last_day`, of `usage_key`
    // alone or (null) of every key, each given to `reader`. False with
    // `failure` told when they can't all be read: a total is never taken
    // as 0 because it can't be read.
    bool (*read_totals)(const TotalsStore& store, const char* usage_key, long first_day, long last_day,
                        TotalsReader* reader, StoreFailure* failure);
    // Sets `usage_key`'s totals of the days `first_day` to `last_day` back
    // to 0, each in one step, so a request counted meanwhile is never lost,
    // and forgets what the store kept of their sums; with `dry_run` it only
    // reads.
    bool (*reset_total)(const TotalsStore& store, const char* usage_key, long first_day, long last_day, bool dry_run,
                        ResetAnswer* answer, StoreFailure* failure);
    // Removes the totals of days before `oldest_kept`, without holding a
    // running gate up for long; with `dry_run` it only tells.
    bool (*prune_totals)(const TotalsStore& store, long oldest_kept, bool dry_run, PruneReporter* reporter,
                         StoreFailure* failure);
    // Adds `kib` to `usage_key`'s total of `day`, whatever its limit, in a
    // step of its own; false with `failure` told unless it was `added`.
    bool (*add_total)(const TotalsStore& store, const char* usage_key, const CivilDate& day, int64_t kib,
                      AddOutcome* outcome, StoreFailure* failure);
    // Adds `count` refusals to `usage_key`'s count of `day`, where the
    // store keeps the farm's (the table's column `refused`), in a step of
    // its own; `*kept` false, and nothing done, where it keeps none. False
    // with `failure` told when they could not be added (or may have been:
    // `*outcome`). Null for a store that keeps no farm's refusals (the files).
    bool (*add_refusals)(const TotalsStore& store, const char* usage_key, const CivilDate& day, int64_t count,
                         bool* kept, AddOutcome* outcome, StoreFailure* failure);
    // Moves every total into the store `sink` adds to, one at a time: each
    // taken out of this store under its key's lock (so no run adds to it
    // meanwhile) and removed once added there; one whose add is not known to
    // have been made stays aside, never added twice. With `dry_run` it only
    // tells. A drain stops at the first add that fails. False, with
    // `failure` told, when this store can't be read; null for a store that
    // drains into none (the table).
    bool (*drain)(const TotalsStore& store, bool dry_run, DrainSink* sink, DrainSummary* summary,
                  StoreFailure* failure);
    // A line that names where the totals are, into `out` of `room` bytes.
    void (*describe)(const TotalsStore& store, char* out, size_t room);
    // The clock of the machine that keeps the totals, as seconds since
    // 1970-01-01 00:00 UTC (the table's database's), for a comparison with
    // this one's; `*kept` false where the store is this machine's own (the
    // files). False with `failure` told when it can't be read.
    bool (*read_clock)(const TotalsStore& store, int64_t* seconds, bool* kept, StoreFailure* failure);
    // Makes the store's place for the totals unless it exists; `line`
    // (kStoreLineRoom) says what it did or why it did not, in one line.
    StoreCreate (*create)(const TotalsStore& store, char* line);
};
constexpr size_t kStoreLineRoom = 1536;

struct TotalsStore {
    const TotalsStoreOps* ops;
    void* state;   // the store's own; it may keep what the run must know at its end
};
