#include "stat/merge.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/layout.h"
#include "platform/winops.h"
#include "stat/cells.h"
#include "stat/names.h"
#include "stat/output.h"
#include "store/files/files_store.h"

namespace {

// A statistics file of this server's, or one a stopped merge left.
struct LocalTotal {
    std::string name;
    std::string key;   // decoded
    CivilDate day;
};

// The folder's totals and leftovers, each in name order; false when the
// folder can't be listed.
bool list_local(const std::string& stats_dir, std::vector<LocalTotal>* totals, std::vector<LocalTotal>* left) {
    bool listed = list_names(stats_dir, [&](const char* name, bool is_dir) {
        size_t n = strlen(name), key_len = 0;
        CivilDate day{};
        bool merging = !is_dir && parse_merge_name(name, n, &day, &key_len);
        if (is_dir || (!merging && !parse_stats_name(name, n, &day, &key_len))) return;
        std::string key(key_len + 1, '\0');
        if (!decode_key(name + kStatsNameHead, key_len, &key[0], key.size())) return;
        key.resize(strlen(key.c_str()));
        (merging ? left : totals)->push_back({name, key, day});
    });
    auto by_name = [](const LocalTotal& a, const LocalTotal& b) { return a.name < b.name; };
    std::sort(totals->begin(), totals->end(), by_name);
    std::sort(left->begin(), left->end(), by_name);
    // A leftover that is one file with a total is a rename its merge did not
    // finish, never added: the total is merged, the leftover not reported.
    for (const LocalTotal& t : *totals) {
        char merge_name[kPathRoom];
        if (!make_merge_name(t.name.c_str(), merge_name, sizeof merge_name)) continue;
        auto it = std::lower_bound(left->begin(), left->end(), merge_name,
                                   [](const LocalTotal& l, const char* name) { return l.name < name; });
        if (it != left->end() && it->name == merge_name &&
            os_same_file((stats_dir + "\\" + t.name).c_str(), (stats_dir + "\\" + it->name).c_str()))
            left->erase(it);
    }
    return listed;
}

std::string day_text(const CivilDate& day) {
    char iso[kIsoDateRoom];
    format_iso_date(day, iso);
    return iso;
}

// "450 KiB of 10.0.0.7 on 2026-12-24"
std::string what(int64_t kib, const LocalTotal& t) {
    return std::to_string(kib) + " KiB of " + printable(t.key) + " on " + day_text(t.day);
}

// Renames the key's statistics file for the merge, with the key's lock
// held so that no run of the key is midway through it. A rename that a
// stopped merge left between its steps (the file under both names; its add
// never began) is finished.
bool claim(const std::string& stats_dir, const LocalTotal& t, const std::string& from, const std::string& to) {
    KeyLock lock = lock_key(stats_dir.c_str(), t.key.c_str());
    bool moved = os_move_new(from.c_str(), to.c_str()) ||
                 (os_same_file(from.c_str(), to.c_str()) && os_delete_file(from.c_str()));
    unlock_key(lock);
    return moved;
}

}  // namespace

int store_merge_local(const StatStore& store, bool dry_run) {
    if (!store.farm)
        return fail("--merge-local carries this server's fallback totals into the farm's table, and the settings "
                    "name none (STORE=odbc)");
    const std::string& dir = store.stats_dir;
    const std::string& table = store.place;
    std::vector<LocalTotal> totals, left;
    if (os_entry_kind(dir.c_str(), nullptr) == EntryKind::absent) {
        Out out;
        out.line("nothing to merge: no statistics folder at " + shown(dir) + "\n");
        out.flush();
        return 0;
    }
    if (!list_local(dir, &totals, &left)) return fail("can't read the statistics folder " + shown(dir));
    Out out;
    auto path_of = [&dir](const std::string& name) { return dir + "\\" + name; };
    for (const LocalTotal& t : left) {
        int64_t kib = 0;
        std::string shown_kib = read_file_total(path_of(t.name).c_str(), &kib) ? what(kib, t) : "the total of " +
                                printable(t.key) + " on " + day_text(t.day);
        out.line("left by a merge that stopped: " + t.name + ", " + shown_kib + ": " + table + " may or may not hold "
                 "it; look at its row, then remove the file\n");
    }
    size_t carried = 0;
    int64_t carried_kib = 0;
    int status = left.empty() ? 0 : 1;
    for (const LocalTotal& t : totals) {
        int64_t kib = 0;
        std::string from = path_of(t.name);
        if (!read_file_total(from.c_str(), &kib)) {
            out.line("could not read " + t.name + ": it stays\n");
            status = 1;
            continue;
        }
        if (dry_run) {
            out.line("would add " + what(kib, t) + " to " + table + " and remove " + t.name + "\n");
            continue;
        }
        char merge_name[kPathRoom];
        if (!make_merge_name(t.name.c_str(), merge_name, sizeof merge_name)) continue;
        std::string to = path_of(merge_name);
        if (!claim(dir, t, from, to)) {
            out.line("could not rename " + t.name + " for the merge (a stopped merge's " + merge_name +
                     " may be there): it stays\n");
            status = 1;
            continue;
        }
        // Read again once renamed: a run may have added to it before the lock.
        (void)read_file_total(to.c_str(), &kib);
        AddOutcome outcome = AddOutcome::added;
        StoreFailure failure{};
        if (kib != 0) (void)store.totals.ops->add_total(store.totals, t.key.c_str(), t.day, kib, &outcome, &failure);
        if (outcome == AddOutcome::unknown) {
            out.line("the commit that adds " + what(kib, t) + " to " + table + " was sent and not answered (" +
                     store_error(failure) + "): left as " + merge_name + "; look at the table's row, then remove "
                     "the file\n");
            status = 1;
            break;
        }
        if (outcome == AddOutcome::not_added) {
            bool back = claim(dir, t, to, from);
            out.line("could not add " + what(kib, t) + " to " + table + " (" + store_error(failure) + "): " +
                     (back ? t.name + " stays" : "left as " + std::string(merge_name)) + "\n");
            status = 1;
            break;
        }
        bool removed = os_delete_file(to.c_str());
        out.line("added " + what(kib, t) + " to " + table + "; " +
                 (removed ? "removed " + t.name : "could not remove " + std::string(merge_name) +
                                                      ": remove it, it is in the table") + "\n");
        if (!removed) status = 1;
        ++carried;
        carried_kib += kib;
    }
    if (!dry_run)
        out.line(std::to_string(carried) + (carried == 1 ? " total" : " totals") + " (" + std::to_string(carried_kib) +
                 " KiB) carried into " + table + "\n");
    else if (totals.empty())
        out.line("nothing to merge: no totals of this server's in " + shown(dir) + "\n");
    out.flush();
    return status;
}
