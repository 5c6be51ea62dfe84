// The gate's two day logs in the statistics folder, their lines written and
// read here alone: the refusal log ("refused-YYYY-MM-DD.log", a line for each
// refused download, with LOG_REFUSALS) and the store's log
// ("store-YYYY-MM-DD.log", a line for each run that found the database
// unusable, or whose commit went unconfirmed). A line is tab-separated
// fields ended by CR LF, at most kLogLineRoom bytes: a field too long for
// what is left is cut and marked "...(cut)". Every line begins with the time
// ("YYYY-MM-DD HH:MM:SS"), the key as in file names and the KiB asked for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/calendar.h"
#include "platform/winops.h"

constexpr size_t kLogLineRoom = 4096;

// What the store's log says in the fallback's place for a run whose commit
// went unconfirmed: the request is taken as counted in the database.
constexpr char kCountedUnconfirmed[] = "counted";
// ... and for a refusal that the table's count of refusals could not take:
// the refusal stands, the farm's count misses it.
constexpr char kRefusalUncounted[] = "refusal-uncounted";

// A refused download: then the day's total ("-" when the store could not
// be read), the limit, the kind ("per-ip", "group", "per-ip-weekly", ...,
// "fallback-refuse") and the requested path with control bytes as \xNN.
enum RefusalField { kRefusalStamp, kRefusalKey, kRefusalKib, kRefusalTotal, kRefusalLimit, kRefusalKind,
                    kRefusalPath, kRefusalFields };
struct RefusalEntry {
    LocalTime when;
    const char* usage_key;
    uint32_t request_kb;
    int64_t day_total;
    int64_t limit_kib;
    const char* kind;    // refusal_kind: "per-ip" or "group", a window's or the fallback's
    const char* download_path;
    bool total_known = true;   // false: the total is written "-"
};

// What the store's log says in the fallback's place for IpDailyStat
// --merge-local, which carried the day's fallback totals into the table:
// the key is "-" and the KiB those carried.
constexpr char kMergedTaken[] = "merged";

// A run the database failed: then what it took ("local", "refuse", "allow",
// "counted" for a commit taken as made, or an "unknown-" word for an add
// that decides whose answer was lost: vocabulary.h), the SQLSTATE ("-" when the
// failure is not the database's) and the message on one line; or a merge.
enum StoreField { kStoreStamp, kStoreKey, kStoreKib, kStoreTaken, kStoreSqlstate, kStoreMessage, kStoreFields };
struct StoreEntry {
    LocalTime when;
    const char* usage_key;
    int64_t request_kb;
    const char* taken;
    const char* sqlstate;   // "" when the failure is not the database's
    const char* message;
};

// The entry's line, CR LF included, into `out` (kLogLineRoom); its length.
size_t format_refusal_line(const RefusalEntry& entry, char* out);
size_t format_store_line(const StoreEntry& entry, char* out);

// Appends the entry's line to its day's log in `stats_dir` in one write,
// making the folder when missing. A log that can't be written is let go:
// the decision it records stands.
void append_refusal_line(const char* stats_dir, const RefusalEntry& entry);
void append_store_line(const char* stats_dir, const StoreEntry& entry);
// The same into the log of `day`, when that log exists: a merge tells the
// days whose fallbacks it carried.
void append_to_store_log(const char* stats_dir, const CivilDate& day, const StoreEntry& entry);

// One field of a line read back, as it stands in the log.
struct LogField {
    const char* text;
    size_t len;
};
constexpr size_t kMostLogFields = 8;

// The line of a log's `text` (`len` bytes) that starts at `*at`: its fields
// (at most kMostLogFields; the last one holds the rest), their count, and
// `*at` moved past its line end. False at the end of the text.
bool next_log_line(const char* text, size_t len, size_t* at, LogField* fields, size_t* count);
