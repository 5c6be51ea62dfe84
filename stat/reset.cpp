#include "stat/reset.h"

#include "gate/ini_file.h"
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
    std::string path = stats_path_of(stats_dir, key, today());
    if (path.empty()) return fail("the key is too long to have a statistics file");
    Out out;
    if (os_entry_kind(path.c_str(), nullptr) == EntryKind::absent) {
        out.line(reset_report(key, false, 0, dry_run));
        out.flush();
        return 0;
    }
    std::string lock_path = lock_path_of(stats_dir);
    uint32_t slot = lock_slot(key.c_str());
    OsFile lock = dry_run || lock_path.empty() ? kNoFile : os_lock_slot(lock_path.c_str(), slot, kLockWaitMs, nullptr);
    IniFile file;
    ini_load(path.c_str(), &file);
    int status = 0;
    if (file.read != ReadResult::ok) {
        status = fail("can't read " + shown(path));
    } else {
        char dl[64];
        ini_get(file, "DAILY", "DL", "0", dl, sizeof dl);
        std::string report = reset_report(key, true, read_decimal(dl), dry_run);
        char temp[kPathRoom];
        if (dry_run)
            out.line(report);
        else if (make_temp_path(stats_dir.c_str(), slot, lock != kNoFile, temp) &&
                 ini_store(path.c_str(), temp, file, "DAILY", "DL", "0", false))
            out.line(report);
        else
            status = fail("could not write " + shown(path));
    }
    if (lock != kNoFile) os_unlock_slot(lock, slot);
    out.flush();
    return status;
}
