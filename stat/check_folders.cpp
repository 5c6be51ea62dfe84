#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/day_log.h"
#include "core/ini_file.h"
#include "core/layout.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/winops.h"
#include "stat/check_parts.h"
#include "stat/dates.h"
#include "stat/gather.h"
#include "stat/names.h"
#include "stat/output.h"
#include "store/check.h"

namespace {

// Free space under which a stored total may not fit: such a download goes
// through uncounted.
constexpr uint64_t kLowFreeBytes = 4u << 20;

}  // namespace

// Whether this account may create files in `dir`: a probe is made there and
// removed again.
bool can_create_in(const char* dir) {
    char probe[4096];
    return make_write_probe_path(dir, probe, sizeof probe) && os_can_create(probe);
}

void check_stats_folder(const std::string& cwd, const std::string& stats, const Stores& stores, Report* r) {
    if (stats.empty()) return;   // told with the folder's depth
    EntryKind kind = os_entry_kind(stats.c_str(), nullptr);
    uint64_t free_bytes = 0;
    if (os_free_bytes(kind == EntryKind::directory ? stats.c_str() : cwd.c_str(), &free_bytes) &&
        free_bytes < kLowFreeBytes)
        r->error("only " + std::to_string(free_bytes / 1024) + " KiB free for the statistics: a total that "
                 "can't be stored lets its download through uncounted");
    if (kind == EntryKind::absent) {
        r->ok("no statistics folder yet: the first limited request makes " + shown(stats));
        if (!can_create_in(cwd.c_str()))
            r->error(shown(cwd) + " can't be written by this account: the statistics folder can't be made "
                     "(the FTP server's account may differ)");
        return;
    }
    // A link to a folder is used as the folder by the gate, which follows it.
    if (kind == EntryKind::link && os_target_kind(stats.c_str()) == EntryKind::directory) {
        r->warning(shown(stats) + " is a link to a folder: the gate keeps its totals there");
        kind = EntryKind::directory;
    }
    if (kind != EntryKind::directory) {
        r->error(shown(stats) + " is not a folder: no total can be stored, and every request is judged as the day's first");
        return;
    }
    if (!can_create_in(stats.c_str()))
        r->error(shown(stats) + " can't be written by this account: totals can't be stored by it "
                 "(the FTP server's account may differ)");
    else
        r->ok("statistics in " + shown(stats));
    r->take(check_local_folder(stores));
}

// A folder so deep that the gate's paths don't fit turns counting off without
// a word from the gate: said here, with what the store's names leave a key.
void check_path_room(const std::string& cwd, const std::string& stats, const Stores& stores, const GateSettings& settings,
                     Report* r) {
    char path[kPathRoom];
    if (!make_settings_path(cwd.c_str(), path) || stats.empty()) {
        r->error("the gate's folder is " + std::to_string(path_chars(cwd.c_str())) + " characters long: its "
                 "settings and statistics paths pass 255 characters, so it counts nothing and refuses nothing; "
                 "move it to a shorter folder");
        return;
    }
    r->take(check_local_room(stores));
    LocalTime now;
    os_local_time(&now);
    if (settings.log_refusals && !make_refusal_log_path(stats.c_str(), {now.year, now.month, now.day}, path))
        r->warning("the refusal log's path passes 255 characters: refusals are not recorded");
}

