// IpDailyStat's pure parts: statistics file names parsed from the end, keys
// decoded, the calendar, percentages, and the renderings of each view as a
// table, CSV (RFC 4180, CR LF) or an HTML page. Nothing here touches a file.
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
std::string format_day(long day);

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

// The same test of a name's form without building strings: its day.
bool stats_name_day(const char* name, size_t len, long* day);

// A temporary of the gate's ("IPS~..."), or of an earlier version
// ("IPS-....ini.~<pid>").
bool is_temporary_name(const char* name);

// "refused-YYYY-MM-DD.log": the day of a refusal log.
bool parse_refusal_log_name(const char* name, long* day);

// The limit of a key that [LIMITS] makes unlimited: nothing of it is counted.
constexpr int64_t kUnlimitedKib = INT64_MAX;

// A percentage in tenths, cut (not rounded), so that "90.0" is printed
// exactly when the 90 % mark is set; -1 for a limit of 0 or less, or none.
int64_t percent_tenths(int64_t kib, int64_t limit_kib);
bool near_limit(int64_t kib, int64_t limit_kib);

// Width of UTF-8 text in characters, for columns.
size_t display_width(const std::string& text);

// One CSV cell: quoted when it holds a comma, a quote or a line end, and
// neutralised with a leading ' when a spreadsheet would run it as a formula.
std::string csv_field(const std::string& text);

struct KeyRow {
    std::string key;
    int64_t kib;
    int64_t limit_kib;
    int64_t refused = -1;   // refusals that day; -1: no refusal log that day
};

struct DayRow {
    long day;
    size_t keys;
    int64_t total_kib;
    size_t at_limit;        // keys whose total reached their daily limit
    int64_t refused = -1;   // -1: no refusal log that day
};

// One day of one key's history.
struct HistoryRow {
    long day;
    bool counted;           // a statistics file exists for the day
    int64_t kib;
    int64_t refused = -1;
};

// What a listing met besides statistics files.
struct FolderNotes {
    size_t skipped = 0;       // entries not of the gate's form
    size_t temporaries = 0;   // temporaries of the gate's left in the folder
};

std::string keys_table(const std::vector<KeyRow>& rows, long day, int64_t limit_kib, size_t keys_total,
                       const FolderNotes& notes);
std::string keys_csv(const std::vector<KeyRow>& rows, long day);
std::string days_table(const std::vector<DayRow>& rows, int64_t limit_kib, const FolderNotes& notes);
std::string days_csv(const std::vector<DayRow>& rows);
std::string history_table(const std::string& key, const std::vector<HistoryRow>& rows, int64_t limit_kib);
std::string history_csv(const std::string& key, const std::vector<HistoryRow>& rows, int64_t limit_kib);

// What the page says about itself.
struct PageInfo {
    std::string generated;   // local date and time
    std::string folder;      // the statistics folder shown
    int64_t limit_kib;
    size_t keys_total;       // keys of the day, of which `top` shows some
};

// A self-contained page (no script, nothing fetched): the day's top keys as
// bars against their limit, and the daily totals as a labelled chart.
std::string html_page(const std::vector<KeyRow>& top, long day, const std::vector<DayRow>& days,
                      const PageInfo& info);
