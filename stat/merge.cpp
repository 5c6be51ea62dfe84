#include "stat/merge.h"

#include <map>
#include <set>
#include <string>

#include "core/day_log.h"

#include "core/calendar.h"
#include "platform/winops.h"
#include "stat/cells.h"
#include "stat/dates.h"
#include "stat/gather.h"
#include "stat/names.h"
#include "stat/output.h"

namespace {

std::string day_text(const CivilDate& day) {
    char iso[kIsoDateRoom];
    format_iso_date(day, iso);
    return iso;
}

// "450 KiB of 10.0.0.7 on 2026-12-24"
std::string what(int64_t kib, const DrainItem& t) {
    return std::to_string(kib) + " KiB of " + printable(t.key) + " on " + day_text(t.day);
}

// The line of one total's step, `table` the farm's.
std::string step_line(const DrainItem& t, const std::string& table) {
    // taken_place may be null, and a std::string can't be built from a null pointer.
    const std::string name = t.place, taken = t.taken_place ? t.taken_place : "";
    switch (t.step) {
        case DrainStep::left_by_stop:
            return "left by a merge that stopped: " + name + ", " +
                   (t.kib_known ? what(t.kib, t) : "the total of " + printable(t.key) + " on " + day_text(t.day)) +
                   ": " + table + " may or may not hold it; look at its row, then remove the file\n";
        case DrainStep::unreadable: return "could not read " + name + ": it stays\n";
        case DrainStep::would_move: return "would add " + what(t.kib, t) + " to " + table + " and remove " + name + "\n";
        case DrainStep::not_taken:
            return "could not rename " + name + " for the merge (a stopped merge's " + taken + " may be there): it stays\n";
        // This step and not_added read *t.failure, so an item with either must carry one.
        case DrainStep::unknown:
            return "the commit that adds " + what(t.kib, t) + " to " + table + " was sent and not answered (" +
                   store_error(*t.failure) + "): left as " + taken + "; look at the table's row, then remove the file\n";
        case DrainStep::not_added:
            return "could not add " + what(t.kib, t) + " to " + table + " (" + store_error(*t.failure) + "): " +
                   (t.cleared ? name + " stays" : "left as " + taken) + "\n";
        case DrainStep::moved: break;
    }
    // Only `moved` breaks out of the switch to get here; the other cases return their own line.
    return "added " + what(t.kib, t) + " to " + table + "; " +
           (t.cleared ? "removed " + name : "could not remove " + taken + ": remove it, it is in the table") + "\n";
}

struct Merge {
    const Stores* store;
    Out out;
    // What was carried of each day: its totals and their KiB.
    std::map<long, std::pair<size_t, int64_t>> carried;
    std::map<long, int64_t> refusals_carried;
    // Days whose refusals could not all be carried: their logs are told of
    // no merge, so the next one carries them (a merge's line ends them).
    std::set<long> refusals_left;
    // Each day's store log as the merge began, read once.
    std::map<long, StoreLogDay> logs;

    const StoreLogDay& log_of(long day) {
        auto found = logs.find(day);
        if (found != logs.end()) return found->second;
        StoreLogDay log;
        (void)read_store_log(store->stats_dir, day, &log);   // no log: nothing held back, nothing to carry
        return logs.emplace(day, std::move(log)).first->second;
    }
    // The KiB of `key` counted here on `day` by runs whose add that decides
    // had no answer: the table may hold them, so they are not carried.
    int64_t held_back(const char* key, const CivilDate& day) {
        const std::map<std::string, int64_t>& held = log_of(days_from_civil(day)).undecided_here_kib;
        auto k = held.find(key);
        return k == held.end() ? 0 : k->second;
    }
};

// The KiB of a local total that the merge carries: all but those held back.
int64_t carried_kib(int64_t kib, int64_t held) { return held >= kib ? 0 : kib - (held > 0 ? held : 0); }

AddOutcome add_to_farm(void* context, const char* key, const CivilDate& day, int64_t kib, StoreFailure* failure) {
    auto* m = static_cast<Merge*>(context);
    const TotalsStore& farm = m->store->chosen;
    AddOutcome outcome = AddOutcome::added;
    int64_t carried = carried_kib(kib, m->held_back(key, day));
    if (carried == 0 && kib != 0) return outcome;   // all held back: nothing to add
    (void)farm.ops->add_total(farm, key, day, carried, &outcome, failure);
    return outcome;
}

void tell_step(void* context, const DrainItem& item) {
    auto* m = static_cast<Merge*>(context);
    int64_t held = 0;
    DrainItem told = item;
    if (item.step == DrainStep::moved || item.step == DrainStep::would_move || item.step == DrainStep::not_added ||
        item.step == DrainStep::unknown) {
        held = m->held_back(item.key, item.day);
        told.kib = carried_kib(item.kib, held);
    }
    m->out.line(step_line(told, m->store->place));
    if (held > 0)
        m->out.line("  left out " + std::to_string(held < item.kib ? held : item.kib) + " KiB of " + printable(item.key) +
                    " on " + day_text(item.day) + ": counted here when the database's answer to their add was lost, "
                    "so " + m->store->place + " may hold them (IpDailyStat --check)\n");
    if (item.step == DrainStep::moved) {
        auto& day = m->carried[days_from_civil(item.day)];
        ++day.first;
        day.second = add_saturating(day.second, told.kib);
    }
}

// Days a merge looks at for refusals the local files made, besides those
// whose totals it carried: no file is left of a refusal.
constexpr long kRefusalDaysBack = 31;

// The refusals the local files made while the database failed, from the
// days' store logs, into the farm's count (the table's column `refused`):
// each key's of a day in one step. False when one could not be carried.
bool carry_refusals(Merge* m, bool dry_run) {
    const TotalsStore& farm = m->store->chosen;
    if (!farm.ops->add_refusals) return true;
    std::set<long> days;
    for (long d = today() - kRefusalDaysBack; d <= today(); ++d) days.insert(d);
    for (const auto& day : m->carried) days.insert(day.first);
    bool complete = true;
    for (long d : days) {
        for (const auto& k : m->log_of(d).refused_here) {
            std::string what = std::to_string(k.second) + (k.second == 1 ? " refusal" : " refusals") + " of " +
                               printable(k.first) + " on " + day_text(civil_from_days(d)) + " to " + m->store->place;
            if (dry_run) {
                m->out.line("would add " + what + "\n");
                continue;
            }
            bool kept = true;
            AddOutcome outcome = AddOutcome::not_added;
            StoreFailure failure{};
            if (farm.ops->add_refusals(farm, k.first.c_str(), civil_from_days(d), k.second, &kept, &outcome, &failure)) {
                m->out.line("added " + what + "\n");
                m->refusals_carried[d] += k.second;
                continue;
            }
            if (!kept) return complete;   // a table of 1.7: each server's log keeps its own
            complete = false;
            m->refusals_left.insert(d);
            m->out.line((outcome == AddOutcome::unknown ? "not known whether it added " : "could not add ") + what + " (" +
                        store_error(failure) + "): run --merge-local again once it answers\n");
        }
    }
    return complete;
}

// Each day whose fallbacks the merge carried says so in its store log, so
// the views and --check tell that what this server counted is in the table.
void tell_store_logs(const Merge& merge) {
    LocalTime now;
    os_local_time(&now);
    std::set<long> days;
    for (const auto& day : merge.carried) days.insert(day.first);
    for (const auto& day : merge.refusals_carried) days.insert(day.first);
    for (long d : days) {
        if (merge.refusals_left.count(d)) continue;
        auto totals = merge.carried.find(d);
        auto refusals = merge.refusals_carried.find(d);
        size_t count = totals == merge.carried.end() ? 0 : totals->second.first;
        int64_t kib = totals == merge.carried.end() ? 0 : totals->second.second;
        int64_t refused = refusals == merge.refusals_carried.end() ? 0 : refusals->second;
        std::string text = std::to_string(count) + (count == 1 ? " total" : " totals") +
                           (refused ? " and " + std::to_string(refused) + (refused == 1 ? " refusal" : " refusals") : "") +
                           " carried into " + merge.store->place + " by IpDailyStat --merge-local";
        append_to_store_log(merge.store->stats_dir, civil_from_days(d),
                            {now, "-", kib, kMergedTaken, "", text.c_str()});
    }
}

}  // namespace

int store_merge_local(const Stores& store, bool dry_run) {
    if (!store.can.takes_drain)
        return fail("--merge-local carries this server's fallback totals into the farm's table, and the settings "
                    "name none (STORE=odbc)");
    const std::string& dir = store.stats_dir;
    Merge merge{&store, {}, {}, {}, {}, {}};
    DrainSink sink{add_to_farm, tell_step, &merge};
    DrainSummary summary;
    StoreFailure failure{};
    if (!store.local.ops->drain(store.local, dry_run, &sink, &summary, &failure))
        return merge.out.flush(), fail("can't read the statistics folder " + shown(dir));
    Out& out = merge.out;
    bool refusals = carry_refusals(&merge, dry_run);
    if (!dry_run) tell_store_logs(merge);
    if (summary.no_place) {
        out.line("nothing to merge: no statistics folder at " + shown(dir) + "\n");
        out.flush();
        return 0;
    }
    int64_t carried = 0;   // the KiB added there: the totals' less what was held back
    for (const auto& day : merge.carried) carried = add_saturating(carried, day.second.second);
    if (!dry_run)
        out.line(std::to_string(summary.moved) + (summary.moved == 1 ? " total" : " totals") + " (" +
                 std::to_string(carried) + " KiB) carried into " + store.place + "\n");
    else if (summary.found == 0)
        out.line("nothing to merge: no totals of this server's in " + shown(dir) + "\n");
    out.flush();
    return summary.complete && refusals ? 0 : 1;
}
