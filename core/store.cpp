/*
 * Deletes one named entry of a folder, then updates the reporter's counts before its line callback
 * runs.
 */
#include "core/store.h"

#include "platform/winops.h"

void prune_entry(const char* dir, std::string_view name, bool dry_run, PruneReporter* reporter, std::string* path,
                 std::string* line) {
    // On a dry run `||` skips the delete, so the entry counts in `files`, never as a failure.
    bool removed = dry_run || os_delete_file(path->assign(dir).append("\\").append(name).c_str());
    line->clear();   // its room kept from entry to entry
    line->append(dry_run ? "would remove " : removed ? "removed " : "could not remove ").append(name);
    if (removed) ++reporter->files;
    else ++reporter->failures;
    reporter->line(reporter->context, *line, !removed);
}
