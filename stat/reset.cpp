/*
 * Sets one key's total of today back to 0 through reset_file_total and turns the outcome into a
 * printed line or a failure message.
 */
#include "stat/reset.h"

#include "gate/store_files.h"
#include "gate/text.h"
#include "platform/winops.h"
#include "stat/dates.h"
#include "stat/names.h"
#include "stat/output.h"

std::string reset_report(const std::string& key, bool had_total, int64_t kib, bool dry_run) {
    if (!had_total) return "nothing to reset: " + key + " has no total today\n";
    return (dry_run ? "would reset " : "reset ") + key + ": " + std::to_string(kib) + " KiB today -> 0\n";
}

int reset(const std::string& stats_dir, const std::string& key, bool dry_run) {
    // Read only in the unreadable and unwritable cases, after reset_file_total has had the chance
    // to fill it.
    char path[kPathRoom];
    int64_t before = 0;
    CivilDate day = civil_from_days(today());
    Out out;
    switch (reset_file_total(stats_dir.c_str(), key.c_str(), day, dry_run, path, &before)) {
        case FileReset::no_name: return fail("the key is too long to have a statistics file");
        case FileReset::unreadable: return fail("can't read " + shown(path));
        case FileReset::unwritable: return fail("could not write " + shown(path));
        // A key without a total today is no error: the line says so and the status is still 0.
        case FileReset::no_total: out.line(reset_report(key, false, 0, dry_run)); break;
        case FileReset::done: out.line(reset_report(key, true, before, dry_run)); break;
    }
    out.flush();
    return 0;
}
