#include "gate/store_files.h"

#include "gate/ini_file.h"
#include "gate/layout.h"
#include "platform/winops.h"

namespace {

// Room of the stored DL text as it is read: 63 characters and the terminator.
constexpr size_t kTotalRoom = 64;

constexpr char kTotalSection[] = "DAILY";
constexpr char kTotalKey[] = "DL";

int32_t read_total(const IniFile& stats) {
    char text[kTotalRoom];
    ini_get(stats, kTotalSection, kTotalKey, "0", text, sizeof text);
    return read_decimal(text);
}

// The read, the decision and the write, while the key's lock is held (or,
// past the wait, without it). The file is read once: the total, and the text
// it is rewritten from.
void judge_and_record(const char* stats_path, const char* temp_path, const DayRequest& request, bool flush,
                      DayAnswer* answer) {
    IniFile stats;
    ini_load(stats_path, &stats);
    // An unreadable file reads as 0; a folder in its place as no file at all.
    answer->had_total = stats.read != ReadResult::absent && stats.read != ReadResult::not_a_file;
    answer->total_kib = answer->had_total ? read_total(stats) : 0;
    answer->allowed = fits_limit(answer->total_kib, request.request_kib, request.limit_kib);
    if (!answer->allowed) return;
    char digits[kNumberRoom];
    format_u32(static_cast<uint32_t>(answer->total_kib + request.request_kib), 1, digits);
    // A failed write leaves the total as it was.
    (void)ini_store(stats_path, temp_path, stats, kTotalSection, kTotalKey, digits, flush);
}

bool check_and_add_file(const TotalsStore& store, const DayRequest& request, DayAnswer* answer, StoreFailure*) {
    const auto& state = *static_cast<const FileStoreState*>(store.state);
    char stats_path[kPathRoom], lock_path[kPathRoom], temp_path[kPathRoom];
    *answer = {false, false, 0, false};
    // A key whose file can't be named is judged as the day's first, unrecorded.
    if (!make_stats_path(state.stats_dir, request.usage_key, request.day, stats_path)) {
        answer->allowed = fits_limit(0, request.request_kib, request.limit_kib);
        return true;
    }
    // A folder that can't be made shows up below as file operations that fail.
    (void)os_create_directory(state.stats_dir);

    // Taken before today's file is read, so two first requests of the day
    // don't both start from zero. Without it the run goes on unlocked.
    uint32_t slot = lock_slot(request.usage_key);
    char lock_temp[kLockTempRoom];
    OsFile lock = make_lock_path(state.stats_dir, lock_path) && make_lock_temp_path(lock_path, lock_temp, sizeof lock_temp)
                      ? os_lock_slot(lock_path, slot, request.lock_wait_ms, lock_temp)
                      : kNoFile;
    // The temporary is never longer than its target, so it is formed.
    (void)make_temp_path(state.stats_dir, slot, lock != kNoFile, temp_path);
    judge_and_record(stats_path, temp_path, request, state.flush, answer);
    // A killed run's temporary goes with the slot's next run, whatever it decides.
    if (!answer->allowed && lock != kNoFile) (void)os_delete_file(temp_path);
    if (lock != kNoFile) os_unlock_slot(lock, slot);
    return true;   // the files always answer: what fails is judged as the files say
}

}  // namespace

bool read_file_total(const char* path, int64_t* kib) {
    IniFile file;
    ini_load(path, &file);
    if (file.read != ReadResult::ok) return false;
    *kib = read_total(file);
    return true;
}

FileReset reset_file_total(const char* stats_dir, const char* usage_key, const CivilDate& day, bool dry_run,
                           char* path, int64_t* before) {
    *before = 0;
    if (!make_stats_path(stats_dir, usage_key, day, path)) return FileReset::no_name;
    if (os_entry_kind(path, nullptr) == EntryKind::absent) return FileReset::no_total;
    char lock_path[kPathRoom], temp[kPathRoom];
    uint32_t slot = lock_slot(usage_key);
    // Taken for the read too, so no run of the key is midway through its update.
    OsFile lock = dry_run || !make_lock_path(stats_dir, lock_path) ? kNoFile
                                                                   : os_lock_slot(lock_path, slot, kLockWaitMs, nullptr);
    IniFile file;
    ini_load(path, &file);
    FileReset result = FileReset::done;
    if (file.read != ReadResult::ok) {
        result = FileReset::unreadable;
    } else {
        *before = read_total(file);
        if (!dry_run && !(make_temp_path(stats_dir, slot, lock != kNoFile, temp) &&
                          ini_store(path, temp, file, kTotalSection, kTotalKey, "0", false)))
            result = FileReset::unwritable;
    }
    if (lock != kNoFile) os_unlock_slot(lock, slot);
    return result;
}

bool fits_limit(int64_t total_kib, uint32_t request_kib, int32_t limit_kib) {
    return total_kib <= static_cast<int64_t>(limit_kib) - static_cast<int64_t>(request_kib);
}

TotalsStore file_store(FileStoreState* state) { return {check_and_add_file, state}; }
