#include "stat/prune.h"

#include <algorithm>
#include <cstring>

#include "gate/layout.h"
#include "platform/winops.h"
#include "stat/names.h"

bool is_prunable_other(const char* name, bool is_dir, long oldest_kept,
                       const std::function<bool(const char* name)>& temporary_is_old) {
    if (is_dir) return false;
    CivilDate date;
    size_t key_len = 0;
    if (parse_stats_name(name, strlen(name), &date, &key_len)) return false;   // a total: the store's
    if (parse_refusal_log_name(name, &date) || parse_store_log_name(name, &date))
        return days_from_civil(date) < oldest_kept;
    return is_temporary_name(name) && temporary_is_old(name);
}

long oldest_kept_day(long today, long older_than) {
    // A gate in another time zone may still be writing yesterday's file.
    return today - std::max(older_than, 1L);
}

void PruneOthers::collect(const char* name, bool is_dir) {
    auto temporary_is_old = [this](const char* entry) {
        int64_t age = 0;
        return os_seconds_since_write(entry_path(stats_dir, entry).c_str(), &age) && age > kStaleTemporarySeconds;
    };
    if (is_prunable_other(name, is_dir, oldest_kept, temporary_is_old)) names.push_back(name);
}

void prune_others(PruneOthers* others, bool dry_run, PruneReporter* reporter) {
    std::sort(others->names.begin(), others->names.end());
    for (const std::string& name : others->names) {
        bool removed = dry_run || os_delete_file(entry_path(others->stats_dir, name.c_str()).c_str());
        std::string line = (dry_run ? "would remove " : removed ? "removed " : "could not remove ") + name;
        if (removed) ++reporter->files;
        else ++reporter->failures;
        reporter->line(reporter->context, line.c_str(), !removed);
    }
}
