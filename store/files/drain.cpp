// --merge-local's side in the statistics files: this server's fallback
// totals, drained one at a time into the farm's table.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/layout.h"
#include "store/files/names.h"
#include "platform/winops.h"
#include "store/files/files_store.h"

namespace {

// A statistics file of this server's, or one a stopped drain left.
struct LocalTotal {
    std::string name;
    std::string key;   // decoded
    CivilDate day;
};

struct Listing {
    std::vector<LocalTotal> totals, left;
};

void list_entry(const char* name, bool is_dir, void* context) {
    auto* listing = static_cast<Listing*>(context);
    size_t n = strlen(name), key_len = 0;
    CivilDate day{};
    bool merging = !is_dir && parse_merge_name(name, n, &day, &key_len);
    if (is_dir || (!merging && !parse_stats_name(name, n, &day, &key_len))) return;
    std::string key(key_len + 1, '\0');
    if (!decode_key(name + kStatsNameHead, key_len, &key[0], key.size())) return;
    key.resize(strlen(key.c_str()));
    (merging ? listing->left : listing->totals).push_back({name, key, day});
}

// The folder's totals and leftovers, each in name order; false when the
// folder can't be listed.
bool list_local(const char* dir, Listing* out) {
    bool listed = os_list_directory(dir, list_entry, out);
    auto by_name = [](const LocalTotal& a, const LocalTotal& b) { return a.name < b.name; };
    std::sort(out->totals.begin(), out->totals.end(), by_name);
    std::sort(out->left.begin(), out->left.end(), by_name);
    // A leftover that is one file with a total is a rename its drain did not
    // finish, never added: the total is drained, the leftover not told.
    for (const LocalTotal& t : out->totals) {
        char merge_name[kPathRoom];
        if (!make_merge_name(t.name.c_str(), merge_name, sizeof merge_name)) continue;
        auto it = std::lower_bound(out->left.begin(), out->left.end(), merge_name,
                                   [](const LocalTotal& l, const char* name) { return l.name < name; });
        if (it != out->left.end() && it->name == merge_name &&
            os_same_file(entry_path(dir, t.name.c_str()).c_str(), entry_path(dir, it->name.c_str()).c_str()))
            out->left.erase(it);
    }
    return listed;
}

// Renames the key's statistics file, with the key's lock held so that no
// run of the key is midway through it. A rename that a stopped drain left
// between its steps (the file under both names; its add never began) is
// finished.
bool claim(const char* dir, const LocalTotal& t, const std::string& from, const std::string& to) {
    KeyLock lock = lock_key(dir, t.key.c_str());
    bool moved = os_move_new(from.c_str(), to.c_str()) ||
                 (os_same_file(from.c_str(), to.c_str()) && os_delete_file(from.c_str()));
    unlock_key(lock);
    return moved;
}

DrainItem item_of(DrainStep step, const LocalTotal& t, const char* taken_place, bool kib_known, int64_t kib) {
    return {step, t.name.c_str(), taken_place, t.key.c_str(), t.day, kib_known, kib, false, nullptr};
}

}  // namespace

bool drain_files(const TotalsStore& store, bool dry_run, DrainSink* sink, DrainSummary* summary,
                 StoreFailure* failure) {
    const char* dir = static_cast<const FileStoreState*>(store.state)->stats_dir;
    *summary = DrainSummary{};
    if (os_entry_kind(dir, nullptr) == EntryKind::absent) {
        summary->no_place = true;
        return true;
    }
    Listing listing;
    if (!list_local(dir, &listing)) {
        failure->sqlstate[0] = '\0';
        (void)join_text(failure->message, sizeof failure->message, {"can't read the statistics folder"});
        return false;
    }
    summary->complete = listing.left.empty();
    for (const LocalTotal& t : listing.left) {
        int64_t kib = 0;
        bool known = read_file_total(entry_path(dir, t.name.c_str()).c_str(), &kib) == ReadResult::ok;
        sink->tell(sink->context, item_of(DrainStep::left_by_stop, t, nullptr, known, kib));
    }
    summary->found = listing.totals.size();
    for (const LocalTotal& t : listing.totals) {
        int64_t kib = 0;
        std::string from = entry_path(dir, t.name.c_str());
        if (read_file_total(from.c_str(), &kib) != ReadResult::ok) {
            sink->tell(sink->context, item_of(DrainStep::unreadable, t, nullptr, false, 0));
            summary->complete = false;
            continue;
        }
        if (dry_run) {
            sink->tell(sink->context, item_of(DrainStep::would_move, t, nullptr, true, kib));
            continue;
        }
        char merge_name[kPathRoom];
        if (!make_merge_name(t.name.c_str(), merge_name, sizeof merge_name)) continue;
        std::string to = entry_path(dir, merge_name);
        if (!claim(dir, t, from, to)) {
            sink->tell(sink->context, item_of(DrainStep::not_taken, t, merge_name, true, kib));
            summary->complete = false;
            continue;
        }
        // Read again once renamed: a run may have added to it before the lock.
        (void)read_file_total(to.c_str(), &kib);
        AddOutcome outcome = AddOutcome::added;
        StoreFailure add_failure{};
        if (kib != 0) outcome = sink->add(sink->context, t.key.c_str(), t.day, kib, &add_failure);
        DrainItem item = item_of(DrainStep::moved, t, merge_name, true, kib);
        item.failure = &add_failure;
        if (outcome != AddOutcome::added) {
            summary->complete = false;
            item.step = outcome == AddOutcome::unknown ? DrainStep::unknown : DrainStep::not_added;
            item.cleared = outcome == AddOutcome::not_added && claim(dir, t, to, from);
            sink->tell(sink->context, item);
            break;
        }
        item.cleared = os_delete_file(to.c_str());
        sink->tell(sink->context, item);
        if (!item.cleared) summary->complete = false;
        ++summary->moved;
        summary->moved_kib += kib;
    }
    return true;
}
