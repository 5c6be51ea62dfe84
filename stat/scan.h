// IpDailyStat's reading of the gate's folder: one listing of the statistics
// folder for each view, keeping only what the view shows (rows of one day,
// totals of each day), so memory stays small however many files there are.
// A file that can't be read is an error, never a zero.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stat/views.h"

// The limit of a key (the per-key limits of the settings, or DAILY_KB).
using LimitOf = std::function<int64_t(const std::string& key)>;

// A file's DL as the gate reads it. False, with `error` set, when the file
// can't be read.
bool read_day_total(const std::string& path, int64_t* kib, std::string* error);

// The whole of a file's bytes, of any size. False when it can't be read.
bool read_whole(const std::string& path, std::string* bytes);

// Refusals of one day from its log: per key (decoded) and in all. `exists`
// false when the day has no log.
struct DayRefusals {
    bool exists = false;
    int64_t total = 0;
    std::map<std::string, int64_t> per_key;
};
bool read_refusals(const std::string& stats_dir, long day, DayRefusals* out, std::string* error);

// What one listing gathers: the rows of `key_day` (when `want_keys`) and a
// row for each day from `first_day` to `last_day`, newest first.
struct FolderView {
    std::vector<KeyRow> keys;
    std::vector<DayRow> days;
    FolderNotes notes;
};
bool scan_view(const std::string& stats_dir, long key_day, bool want_keys, long first_day, long last_day,
               const LimitOf& limit_of, FolderView* out, std::string* error);

// One key's history over `count` days ending with `last_day`, newest first,
// looked up by name: the folder is not listed.
bool key_history(const std::string& stats_dir, const std::string& key, long last_day, int count,
                 std::vector<HistoryRow>* out, std::string* error);


