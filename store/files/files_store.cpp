#include "store/files/files_store.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/decision.h"
#include "core/ini_file.h"
#include "core/layout.h"
#include "store/files/names.h"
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
// it is rewritten from. `past_kib` are the windows' totals of their other days.
void judge_and_record(const char* stats_path, const char* temp_path, const DayRequest& request,
                      const int64_t past_kib[kWindowCount], bool flush, DayAnswer* answer) {
    IniFile stats;
    ini_load(stats_path, &stats);
    // An unreadable file reads as 0; a folder in its place as no file at all.
    answer->had_total = stats.read != ReadResult::absent && stats.read != ReadResult::not_a_file;
    answer->total_kib = answer->had_total ? read_total(stats) : 0;
    answer->refused_by = judge_request(request, answer->total_kib, past_kib, &answer->window_total_kib);
    answer->allowed = answer->refused_by == RefusedBy::none;
    if (!answer->allowed) return;
    char digits[kNumberRoom];
    format_u32(static_cast<uint32_t>(answer->total_kib + request.request_kib), 1, digits);
    // A failed write leaves the total as it was.
    (void)ini_store(stats_path, temp_path, stats, kTotalSection, kTotalKey, digits, flush);
}

// The windows' sums as their file keeps them: of the days from each
// window's first day to the day before yesterday, as made on `day`.
constexpr char kSumsSection[] = "WINDOWS";
constexpr size_t kSumsRoom = 128;

// A stored sum: decimal digits alone, else none.
bool read_sum(const IniValue& value, int64_t* out) {
    if (!value.has_value || value.len == 0 || value.len > 18) return false;
    int64_t sum = 0;
    for (size_t i = 0; i < value.len; ++i) {
        if (value.value[i] < '0' || value.value[i] > '9') return false;
        sum = sum * 10 + (value.value[i] - '0');
    }
    *out = sum;
    return true;
}

// The sums file of the key made on `day`: false when there is none, or it
// is of another day or not of this form.
bool read_window_sums(const char* path, long day, int64_t sums[kWindowCount]) {
    IniFile file;
    ini_load(path, &file);
    if (file.read != ReadResult::ok) return false;
    static const char* const kNames[] = {"DAY", "WEEK", "MONTH"};
    IniValue values[3];
    ini_find_keys(file.text, file.len, kSumsSection, kNames, 3, values);
    CivilDate made;
    return values[0].has_value && values[0].len == 10 && parse_iso_date(values[0].value, &made) &&
           days_from_civil(made) == day && read_sum(values[1], &sums[kWeek]) && read_sum(values[2], &sums[kMonth]);
}

void write_window_sums(const char* path, const char* temp_path, long day, const int64_t sums[kWindowCount]) {
    char date[kIsoDateRoom], week[kWideNumberRoom], month[kWideNumberRoom], text[kSumsRoom];
    format_iso_date(civil_from_days(day), date);
    format_u64(static_cast<uint64_t>(sums[kWeek]), 1, week);
    format_u64(static_cast<uint64_t>(sums[kMonth]), 1, month);
    if (join_text(text, sizeof text, {"[WINDOWS]\r\nDAY=", date, "\r\nWEEK=", week, "\r\nMONTH=", month, "\r\n"}))
        (void)os_replace_file(path, temp_path, text, strlen(text), false);
}

// A past day's total of the key, 0 without a file; `readable` false when a
// file is there and can't be read.
int64_t past_total(const char* stats_dir, const char* usage_key, long day, bool* readable) {
    char path[kPathRoom];
    int64_t kib = 0;
    if (!make_stats_path(stats_dir, usage_key, civil_from_days(day), path)) return 0;
    ReadResult read = read_file_total(path, &kib);
    if (read != ReadResult::ok) {
        if (read != ReadResult::absent) *readable = false;
        return 0;
    }
    return kib > 0 ? kib : 0;
}

// Adds a day's KiB to each window that holds the day.
void add_to_windows(const DayRequest& request, long day, int64_t kib, int64_t sums[kWindowCount]) {
    for (int w = 0; w < kWindowCount; ++w)
        if (day >= request.windows[w].first_day && day <= request.windows[w].last_day)
            sums[w] = add_saturating(sums[w], kib);
}

// The totals of the request's windows on their days other than its own.
// The days before yesterday come from the key's sums file, made on its
// first request of the day; yesterday's file is read on every request, since
// a run that began before midnight may still be adding to it, and so is
// each later day of the windows, which a run whose clock is ahead (or one
// that took the key's lock after a run of the next day) meets. A run of an
// earlier day makes the file again for its own day, so the later day's next
// request makes it anew with what the earlier one added.
void window_other_sums(const char* stats_dir, const char* temp_path, const DayRequest& request,
                       int64_t sums[kWindowCount]) {
    long today = days_from_civil(request.day);
    const WindowLimit* windows = request.windows;
    long earliest = windows[kWeek].first_day < windows[kMonth].first_day ? windows[kWeek].first_day : windows[kMonth].first_day;
    long latest = windows[kWeek].last_day > windows[kMonth].last_day ? windows[kWeek].last_day : windows[kMonth].last_day;
    char sums_path[kPathRoom];
    bool named = make_window_sums_path(stats_dir, request.usage_key, sums_path);
    if (!named || !read_window_sums(sums_path, today, sums)) {
        sums[kWeek] = sums[kMonth] = 0;
        bool readable = true;
        for (long day = earliest; day <= today - 2; ++day)
            add_to_windows(request, day, past_total(stats_dir, request.usage_key, day, &readable), sums);
        // A day that could not be read is read again by the next request; a
        // file of another day goes, so no request takes its sums as today's.
        if (named && readable) write_window_sums(sums_path, temp_path, today, sums);
        else if (named) (void)os_delete_file(sums_path);
    }
    bool readable = true;
    for (long day = today - 1; day <= latest; ++day)
        if (day != today && day >= earliest)
            add_to_windows(request, day, past_total(stats_dir, request.usage_key, day, &readable), sums);
}

// A merge killed inside its rename (where the system has no rename that
// never replaces) leaves the day's file under its merge name too: the add
// never began, so the second name goes before the run counts, and the
// merge takes the file once, with this run's KiB in it.
void drop_merge_name(const char* stats_dir, const char* stats_path) {
    char merge_name[kPathRoom], merge_path[kPathRoom];
    const char* name = stats_path + strlen(stats_dir) + 1;
    if (make_merge_name(name, merge_name, sizeof merge_name) &&
        join_text(merge_path, sizeof merge_path, {stats_dir, "\\", merge_name}) && os_same_file(stats_path, merge_path))
        (void)os_delete_file(merge_path);
}

StoreReply check_and_add_file(const TotalsStore& store, const DayRequest& request, DayAnswer* answer, StoreFailure*) {
    const auto& state = *static_cast<const FileStoreState*>(store.state);
    char stats_path[kPathRoom], lock_path[kPathRoom], temp_path[kPathRoom];
    *answer = DayAnswer{};
    int64_t past[kWindowCount] = {0, 0};
    // A key whose file can't be named is judged as the day's first, unrecorded.
    if (!make_stats_path(state.stats_dir, request.usage_key, request.day, stats_path)) {
        *answer = judge_as_first(request);
        return StoreReply::answered;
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
    if (has_windows(request)) window_other_sums(state.stats_dir, temp_path, request, past);
    if (state.merged) drop_merge_name(state.stats_dir, stats_path);
    judge_and_record(stats_path, temp_path, request, past, state.flush, answer);
    // A killed run's temporary goes with the slot's next run, whatever it decides.
    if (!answer->allowed && lock != kNoFile) (void)os_delete_file(temp_path);
    if (lock != kNoFile) os_unlock_slot(lock, slot);
    return StoreReply::answered;   // the files always answer: what fails is judged as the files say
}

// Outcomes of a reset of one file.
enum class FileReset { no_name, no_total, done, unreadable, unwritable };

// One day's file back to 0, its KiB before in `*before`; the caller holds
// the key's lock (or, on a dry run, only reads).
FileReset reset_file_total(const char* stats_dir, const char* usage_key, long day, const KeyLock& lock, bool dry_run,
                           char* path, int64_t* before) {
    *before = 0;
    if (!make_stats_path(stats_dir, usage_key, civil_from_days(day), path)) return FileReset::no_name;
    char temp[kPathRoom];
    IniFile file;
    ini_load(path, &file);
    if (file.read == ReadResult::absent) return FileReset::no_total;
    if (file.read != ReadResult::ok) return FileReset::unreadable;
    *before = read_total(file);
    if (!dry_run && !(make_temp_path(stats_dir, lock.slot, lock.file != kNoFile, temp) &&
                      ini_store(path, temp, file, kTotalSection, kTotalKey, "0", false)))
        return FileReset::unwritable;
    return FileReset::done;
}

// A failure that names a path as this system shows it: "<head><path><tail>".
void fail_on_path(StoreFailure* failure, const char* head, const char* path, const char* tail) {
    failure->sqlstate[0] = '\0';
    if (!join_text(failure->message, sizeof failure->message, {head, path, tail})) failure->message[0] = '\0';
    char separator = os_path_separator();
    for (char* c = failure->message; *c; ++c)
        if (*c == '\\') *c = separator;
}

const FileStoreState& files_of(const TotalsStore& store) { return *static_cast<const FileStoreState*>(store.state); }

bool folder_is_there(const FileStoreState& state, StoreFailure* failure) {
    if (os_entry_kind(state.stats_dir, nullptr) != EntryKind::absent) return true;
    fail_on_path(failure, "no statistics folder at ", state.stats_dir,
                 ": nothing counted yet, or not the gate's folder (run it where IpDailyLim.ini is)");
    return false;
}

// A key's days, looked up by name: the folder is not listed.
bool read_key_totals(const FileStoreState& state, const char* usage_key, long first_day, long last_day,
                     TotalsReader* reader, StoreFailure* failure) {
    size_t key_len = strlen(usage_key);
    char path[kPathRoom];
    for (long day = last_day; day >= first_day; --day) {
        if (!make_stats_path(state.stats_dir, usage_key, civil_from_days(day), path))
            return (fail_on_path(failure, "the key is too long to have statistics files", "", ""), false);
        int64_t kib = 0;
        ReadResult read = read_file_total(path, &kib);
        if (read == ReadResult::absent) continue;
        if (read != ReadResult::ok) return fail_on_path(failure, "can't read ", path, ""), false;
        reader->take(reader->context, {usage_key, key_len, day, kib});
    }
    return true;
}

// Every key's days: one listing of the folder.
struct Listing {
    const FileStoreState* state;
    long first_day, last_day;
    TotalsReader* reader;
    StoreFailure* failure;
    bool failed;
};

void visit_total(const char* name, bool is_dir, void* context) {
    auto* l = static_cast<Listing*>(context);
    if (l->failed) return;
    size_t n = strlen(name), key_len = 0;
    CivilDate date;
    if (is_dir || !parse_stats_name(name, n, &date, &key_len)) {
        if (strcmp(name, kLockFileName) == 0 || (!is_dir && is_window_sums_name(name))) return;
        if (!is_dir && is_temporary_name(name))
            ++l->reader->temporaries;
        else if (is_dir || (!parse_refusal_log_name(name, &date) && !parse_store_log_name(name, &date)))
            ++l->reader->skipped;
        return;
    }
    long day = days_from_civil(date);
    if (day < l->first_day || day > l->last_day) return;
    char key[kPathRoom], path[kPathRoom];
    const char* encoded = name + kStatsNameHead;
    bool named = key_len < sizeof key && decode_key(encoded, key_len, key, sizeof key) &&
                 join_text(path, sizeof path, {l->state->stats_dir, "\\", name});
    int64_t kib = 0;
    if (!named || read_file_total(path, &kib) != ReadResult::ok) {
        fail_on_path(l->failure, "can't read ", named ? path : name, "");
        l->failed = true;
        return;
    }
    l->reader->take(l->reader->context, {key, strlen(key), day, kib});
}

bool read_totals_file(const TotalsStore& store, const char* usage_key, long first_day, long last_day,
                      TotalsReader* reader, StoreFailure* failure) {
    const FileStoreState& state = files_of(store);
    if (!folder_is_there(state, failure)) return false;
    if (usage_key) return read_key_totals(state, usage_key, first_day, last_day, reader, failure);
    Listing listing{&state, first_day, last_day, reader, failure, false};
    if (!os_list_directory(state.stats_dir, visit_total, &listing))
        return fail_on_path(failure, "can't read the statistics folder ", state.stats_dir, ""), false;
    return !listing.failed;
}

bool reset_total_file(const TotalsStore& store, const char* usage_key, long first_day, long last_day, bool dry_run,
                      ResetAnswer* answer, StoreFailure* failure) {
    const char* dir = files_of(store).stats_dir;
    char path[kPathRoom];
    *answer = {0, 0};
    // Taken for the reads too, so no run of the key is midway through its update.
    KeyLock lock = dry_run ? KeyLock{kNoFile, 0} : lock_key(dir, usage_key);
    FileReset result = FileReset::no_total;
    for (long day = first_day; day <= last_day; ++day) {
        int64_t kib = 0;
        result = reset_file_total(dir, usage_key, day, lock, dry_run, path, &kib);
        if (result == FileReset::done) {
            answer->kib = add_saturating(answer->kib, kib);
            ++answer->days;
        } else if (result != FileReset::no_total) {
            break;
        }
    }
    // The sums a request keeps of the window's earlier days hold the old
    // totals: the key's next request sums them anew.
    char sums_path[kPathRoom];
    if (!dry_run && first_day < last_day && make_window_sums_path(dir, usage_key, sums_path))
        (void)os_delete_file(sums_path);
    unlock_key(lock);
    switch (result) {
        case FileReset::no_name: return (fail_on_path(failure, "the key is too long to have a statistics file", "", ""), false);
        case FileReset::unreadable: return fail_on_path(failure, "can't read ", path, ""), false;
        case FileReset::unwritable: return fail_on_path(failure, "could not write ", path, ""), false;
        case FileReset::no_total:
        case FileReset::done: return true;
    }
    return true;
}

// The keys met, each at its place in `keys`, found by its name's bytes: a
// table of places (0 free, else the place + 1) that a key's hash opens at,
// the next free slot taking a key whose own is taken. Half of it at most is
// used.
struct KeyPlaces {
    std::vector<std::string> keys;
    std::vector<uint32_t> slots = std::vector<uint32_t>(1024);
    // Eight bytes a step, each step's product folded down: the slot is the
    // hash's low bits.
    static uint64_t hash(const char* key, size_t n) {
        const uint64_t kMix = 0x9E3779B97F4A7C15u;
        uint64_t h = n * kMix, word = 0;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            memcpy(&word, key + i, 8);
            h = (h ^ word) * kMix;
            h ^= h >> 29;
        }
        word = 0;
        memcpy(&word, key + i, n - i);
        h = (h ^ word) * kMix;
        return h ^ (h >> 32);
    }
    // The place of `key` in `keys`, where it is added if it was not there.
    uint32_t place(const char* key, size_t n) {
        size_t mask = slots.size() - 1, at = hash(key, n) & mask;
        for (; slots[at]; at = (at + 1) & mask) {
            const std::string& there = keys[slots[at] - 1];
            if (there.size() == n && memcmp(there.data(), key, n) == 0) return slots[at] - 1;
        }
        keys.emplace_back(key, n);
        slots[at] = static_cast<uint32_t>(keys.size());
        if (2 * keys.size() > slots.size()) grow();
        return static_cast<uint32_t>(keys.size() - 1);
    }
    void grow() {
        slots.assign(2 * slots.size(), 0);
        size_t mask = slots.size() - 1;
        for (uint32_t k = 0; k < keys.size(); ++k) {
            size_t at = hash(keys[k].data(), keys[k].size()) & mask;
            while (slots[at]) at = (at + 1) & mask;
            slots[at] = k + 1;
        }
    }
};

// A day as the number its ISO date spells (YYYYMMDD): in the order of the
// days, made without the calendar's arithmetic for each of a listing's names.
constexpr char kDatePlace[] = "YYYY-MM-DD";
int32_t day_number(const CivilDate& d) { return (d.year * 100 + d.month) * 100 + d.day; }
CivilDate day_of_number(int32_t n) { return {n / 10000, n / 100 % 100, n % 100}; }

// The statistics files of days before the kept ones, by key: a name is its
// key and its day, so only the days of each key are kept.
struct PruneListing {
    int32_t oldest_kept;   // day_number
    PruneReporter* reporter;
    const char* stats_dir;
    // The keys of prunable files (encoded, as in their names), and each
    // file as its key's place among them and its day: a listing's names
    // come in no order, and a flat list sorts them at once.
    KeyPlaces keys;
    std::vector<std::pair<uint32_t, int32_t>> files;
    std::vector<std::string> stale;    // temporaries of killed runs and window sums of days long gone
};

// A temporary no run has written for an hour is a killed run's; a key's
// window sums serve the day they were made on, and its next request makes
// them again.
bool is_stale_entry(const char* stats_dir, const char* name) {
    int64_t limit = is_temporary_name(name) ? kStaleTemporarySeconds
                    : is_window_sums_name(name) ? kStaleWindowSumsSeconds : -1;
    if (limit < 0) return false;
    int64_t age = 0;
    return os_seconds_since_write(entry_path(stats_dir, name).c_str(), &age) && age > limit;
}

void visit_prunable(const char* name, bool is_dir, void* context) {
    auto* p = static_cast<PruneListing*>(context);
    CivilDate date;
    size_t n = strlen(name), key_len = 0;
    if (is_dir || !parse_stats_name(name, n, &date, &key_len)) {
        if (!is_dir && is_stale_entry(p->stats_dir, name)) p->stale.push_back(name);
        else if (p->reporter->besides) p->reporter->besides(p->reporter->context, name, is_dir);
        return;
    }
    int32_t day = day_number(date);
    if (day >= p->oldest_kept) return;
    p->files.emplace_back(p->keys.place(name + kStatsNameHead, key_len), day);
}

// The listing's files in the order a prune takes them: the keys sorted as
// their names spell them, and each key's days, from `first[k]` to
// `first[k + 1]` of `days`, sorted.
struct PruneOrder {
    std::vector<const std::string*> keys;
    std::vector<size_t> first;
    std::vector<int32_t> days;
};
PruneOrder order_files(const PruneListing& p) {
    PruneOrder o;
    const std::vector<std::string>& keys = p.keys.keys;
    std::vector<uint32_t> by_name(keys.size()), rank(keys.size());
    for (uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
    std::sort(by_name.begin(), by_name.end(), [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    o.first.assign(keys.size() + 1, 0);
    for (uint32_t r = 0; r < by_name.size(); ++r) {
        rank[by_name[r]] = r;
        o.keys.push_back(&keys[by_name[r]]);
    }
    // Each key's files counted, then placed: no sort of the whole list.
    for (const auto& file : p.files) ++o.first[rank[file.first] + 1];
    for (size_t r = 1; r < o.first.size(); ++r) o.first[r] += o.first[r - 1];
    std::vector<size_t> next(o.first.begin(), o.first.end() - 1);
    o.days.resize(p.files.size());
    for (const auto& file : p.files) o.days[next[rank[file.first]]++] = file.second;
    for (size_t r = 0; r < o.keys.size(); ++r) std::sort(o.days.begin() + o.first[r], o.days.begin() + o.first[r + 1]);
    return o;
}

bool prune_totals_file(const TotalsStore& store, long oldest_kept, bool dry_run, PruneReporter* reporter,
                       StoreFailure* failure) {
    const FileStoreState& state = files_of(store);
    PruneListing p{day_number(civil_from_days(oldest_kept)), reporter, state.stats_dir, {}, {}, {}};
    if (!os_list_directory(state.stats_dir, visit_prunable, &p))
        return fail_on_path(failure, "can't read the statistics folder ", state.stats_dir, ""), false;
    PruneOrder order = order_files(p);
    std::string name, path, line;
    std::unordered_map<int32_t, std::string> day_texts;
    for (size_t k = 0; k < order.keys.size(); ++k) {
        const std::string* encoded = order.keys[k];
        // Taken once for all the key's files, so no run is midway through one.
        std::string key(encoded->size() + 1, '\0');
        KeyLock lock = !dry_run && decode_key(encoded->data(), encoded->size(), &key[0], key.size())
                           ? lock_key(state.stats_dir, key.c_str())
                           : KeyLock{kNoFile, 0};
        // The key's name formed once, each day's date then put in its place:
        // a day's date, as a listed name spelled it, is always as long.
        name.resize(kStatsNameHead + encoded->size() + kStatsNameTail + 1);
        (void)join_stats_name(encoded->data(), encoded->size(), kDatePlace, &name[0], name.size());
        name.resize(name.size() - 1);
        char* date_at = &name[kStatsNameHead + encoded->size() + 1];
        for (size_t at = order.first[k]; at < order.first[k + 1]; ++at) {
            int32_t day = order.days[at];
            // A day's text made once: a prune names many files of few days.
            auto text = day_texts.find(day);
            if (text == day_texts.end()) {
                char iso[kIsoDateRoom];
                format_iso_date(day_of_number(day), iso);
                text = day_texts.emplace(day, iso).first;
            }
            memcpy(date_at, text->second.data(), sizeof kDatePlace - 1);
            prune_entry(state.stats_dir, name, dry_run, reporter, &path, &line);
        }
        unlock_key(lock);
    }
    std::sort(p.stale.begin(), p.stale.end());
    for (const std::string& entry : p.stale) prune_entry(state.stats_dir, entry, dry_run, reporter, &path, &line);
    return true;
}

// The files are what --merge-local carries into a table, never its target.
bool add_total_file(const TotalsStore&, const char*, const CivilDate&, int64_t, AddOutcome* outcome,
                    StoreFailure* failure) {
    *outcome = AddOutcome::not_added;
    fail_on_path(failure, "the statistics files take no merge: it carries them into the farm's table", "", "");
    return false;
}

void describe_file(const TotalsStore& store, char* out, size_t room) {
    StoreFailure shown{};
    fail_on_path(&shown, "", files_of(store).stats_dir, "");
    (void)join_text(out, room, {shown.message});
}

StoreCreate create_file(const TotalsStore&, char* line) {
    (void)join_text(line, kStoreLineRoom, {"the statistics files need no table: --create-table is for STORE=odbc"});
    return StoreCreate::not_needed;
}

// The files are this machine's own: their clock is its clock.
bool read_clock_file(const TotalsStore&, int64_t*, bool* kept, StoreFailure*) {
    *kept = false;
    return true;
}

const TotalsStoreOps kFileOps = {check_and_add_file, read_totals_file, reset_total_file, prune_totals_file,
                                 add_total_file, nullptr, drain_files,
                                 describe_file, read_clock_file, create_file};

}  // namespace

KeyLock lock_key(const char* stats_dir, const char* usage_key) {
    char lock_path[kPathRoom];
    uint32_t slot = lock_slot(usage_key);
    // Only the gate makes the lock file: the others use it as they find it.
    return {make_lock_path(stats_dir, lock_path) ? os_lock_slot(lock_path, slot, kLockWaitMs, nullptr) : kNoFile, slot};
}

void unlock_key(const KeyLock& lock) {
    if (lock.file != kNoFile) os_unlock_slot(lock.file, lock.slot);
}

ReadResult read_file_total(const char* path, int64_t* kib) {
    IniFile file;
    ini_load(path, &file);
    if (file.read == ReadResult::ok) *kib = read_total(file);
    return file.read;
}

TotalsStore file_store(FileStoreState* state) { return {&kFileOps, state}; }
