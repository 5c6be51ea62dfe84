#include "stat/prune.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "gate/store_files.h"
#include "platform/winops.h"
#include "stat/dates.h"
#include "stat/names.h"
#include "stat/output.h"

namespace {

// The text of each day met, made once: a prune names many files of few days.
const std::string& day_text(long day, std::map<long, std::string>* texts) {
    auto it = texts->find(day);
    if (it == texts->end()) it = texts->emplace(day, format_day(day)).first;
    return it->second;
}

}  // namespace

void consider_for_prune(const char* name, bool is_dir, long oldest_kept,
                        const std::function<bool(const char* name)>& temporary_is_old, Prunable* p) {
    if (is_dir) return;
    CivilDate date;
    size_t n = strlen(name), key_len = 0;
    if (parse_stats_name(name, n, &date, &key_len)) {
        long day = days_from_civil(date);
        if (day >= oldest_kept) return;
        std::string_view key(name + kStatsNameHead, key_len);
        auto it = p->days_of_key.find(key);
        if (it == p->days_of_key.end()) it = p->days_of_key.emplace(p->keys_arena.keep(key), std::vector<int32_t>()).first;
        it->second.push_back(static_cast<int32_t>(day));
        return;
    }
    bool old = (parse_refusal_log_name(name, &date) || parse_store_log_name(name, &date)) &&
               days_from_civil(date) < oldest_kept;
    if (!old && is_temporary_name(name)) old = temporary_is_old(name);
    if (old) p->others.push_back(name);
}

long oldest_kept_day(long today, long older_than) {
    // A gate in another time zone may still be writing yesterday's file.
    return today - std::max(older_than, 1L);
}

int prune(const std::string& stats_dir, long older_than, bool dry_run) {
    long oldest_kept = oldest_kept_day(today(), older_than);
    Prunable p;
    auto temporary_is_old = [&](const char* name) {
        int64_t age = 0;
        return os_seconds_since_write(entry_path(stats_dir, name).c_str(), &age) && age > kStaleTemporarySeconds;
    };
    if (!list_names(stats_dir, [&](const char* name, bool is_dir) {
            consider_for_prune(name, is_dir, oldest_kept, temporary_is_old, &p);
        }))
        return fail("can't read the statistics folder " + shown(stats_dir));
    std::vector<std::string_view> keys;
    for (auto& entry : p.days_of_key) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    std::sort(p.others.begin(), p.others.end());

    std::string lock_path = lock_path_of(stats_dir);
    size_t count = 0, failures = 0;
    Out out;
    std::map<long, std::string> dates;
    auto remove = [&](const char* file) {
        if (dry_run) {
            out.line("would remove ", file);
            ++count;
        } else if (os_delete_file(entry_path(stats_dir, file).c_str())) {
            out.line("removed ", file);
            ++count;
        } else {
            out.flush();
            (void)fail(std::string("could not remove ") + file);
            ++failures;
        }
    };
    std::vector<char> name;
    for (std::string_view encoded : keys) {
        std::vector<int32_t>& days = p.days_of_key[encoded];
        std::sort(days.begin(), days.end());
        // The gate's lock for the key, taken once for all its files, so no
        // run is midway through one. Only the gate makes the lock file.
        std::string key;
        uint32_t slot = 0;
        OsFile lock = kNoFile;
        if (!dry_run && !lock_path.empty() && decode_key(std::string(encoded), &key)) {
            slot = lock_slot(key.c_str());
            lock = os_lock_slot(lock_path.c_str(), slot, kLockWaitMs, nullptr);
        }
        name.resize(encoded.size() + 32);
        for (int32_t day : days) {
            // Its own listed name, formed again from its key and day.
            (void)join_stats_name(encoded.data(), encoded.size(), day_text(day, &dates).c_str(), name.data(), name.size());
            remove(name.data());
        }
        if (lock != kNoFile) os_unlock_slot(lock, slot);
    }
    for (const std::string& other : p.others) remove(other.c_str());
    out.line(std::to_string(count) + (count == 1 ? " file " : " files ") + (dry_run ? "would be removed" : "removed") +
             "\n");
    out.flush();
    return failures ? 1 : 0;
}
