// IpDailyStat's reading of the gate's folder: statistics file names parsed
// from the end, keys decoded, totals gathered by day and rendered as a table,
// CSV or an HTML page. Nothing here writes into the gate's folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CivilDate {
    int year;
    int month;
    int day;
};

// Days since 1970-01-01, and back.
long days_from_civil(CivilDate date);
CivilDate civil_from_days(long days);

// Reads a strict YYYY-MM-DD of a real calendar day.
bool parse_date(const std::string& text, CivilDate* out);
std::string format_date(CivilDate date);

// Decodes a key written by the gate's encoding. False for a name the gate
// could not have written: a bad escape, or one that does not encode back.
bool decode_key(const std::string& encoded, std::string* key);

// One statistics file of the gate's own form: "IPS-<key>-YYYY-MM-DD.ini".
struct StatsFile {
    std::string name;
    std::string key;   // decoded
    long day;          // days_from_civil of its date
};

// Parses a file name from its end, so keys may hold '-'.
bool parse_stats_name(const std::string& name, StatsFile* out);

struct StatsFolder {
    std::string dir;                  // gate-style path of "Daily_IP_Stat"
    std::vector<StatsFile> files;
    size_t skipped = 0;               // entries not of the gate's form
};

// Lists the folder. False when it can't be read.
bool scan_folder(const std::string& stats_dir, StatsFolder* out);

// A file's DL as the gate reads it.
int64_t read_total(const std::string& path);

struct KeyRow {
    std::string key;
    int64_t kib;
};

struct DayRow {
    long day;
    size_t keys;
    int64_t total_kib;
    size_t at_limit;   // keys whose total reached the daily limit
};

// The keys of one day, most KiB first (ties by key).
std::vector<KeyRow> keys_of_day(const StatsFolder& folder, long day);

// One row for each of the `count` days ending with `last_day`, newest first.
std::vector<DayRow> day_totals(const StatsFolder& folder, long last_day, int count, int64_t limit_kib);

// Renderings. `limit_kib` is the gate's daily limit; keys at or above 90 %
// of it are marked.
std::string keys_table(const std::vector<KeyRow>& rows, long day, int64_t limit_kib, size_t skipped);
std::string keys_csv(const std::vector<KeyRow>& rows, long day, int64_t limit_kib);
std::string days_table(const std::vector<DayRow>& rows, int64_t limit_kib, size_t skipped);
std::string days_csv(const std::vector<DayRow>& rows);
std::string html_page(const std::vector<KeyRow>& top, long day, const std::vector<DayRow>& days,
                      int64_t limit_kib);
