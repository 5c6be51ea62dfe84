// IpDailyStat's views: the rows a listing gathers, and each view's rendering
// as a text table (view_text.cpp), CSV (RFC 4180, CR LF; view_csv.cpp) or a
// self-contained HTML page (view_page.cpp). Nothing here touches a file.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/store.h"
#include "core/text.h"

// The limit of a key that [LIMITS] makes unlimited: nothing of it is counted.
constexpr int64_t kUnlimitedKib = INT64_MAX;

// A key's total of the day as a view gathers it. The key's text is kept by
// the view (NUL-terminated), so a day of many keys costs little more than
// its totals; its limit and refusals are looked up when it is shown.
struct KeyRow {
    const char* key;
    int64_t kib;
};

// The windows a view shows beside the day: those with a [SETUP] limit or
// entries of their own, each with its [SETUP] limit (kUnlimitedKib: none).
struct ViewWindows {
    bool shown[kWindowCount] = {};
    int64_t default_kib[kWindowCount] = {kUnlimitedKib, kUnlimitedKib};
    bool any() const { return shown[kWeek] || shown[kMonth]; }
};

// The names of a window in the views: "weekly", "WEEK", "week".
const char* window_adjective(Window w);
const char* window_column(Window w);
const char* window_noun(Window w);

// The limits that a key's refusals of a day named, where the refusal log
// says: a bit for each, 1 << RefusedBy.
using RefusalKinds = unsigned;
constexpr RefusalKinds kind_bit(RefusedBy by) { return 1u << static_cast<unsigned>(by); }
// "day", "week", "day+week", "store"; "" for none known.
std::string refusal_kinds_text(RefusalKinds kinds);

// What a key may still download on a day: the least, over the limits that
// hold for it (the day's, and each window's with a limit), of the limit
// less that window's KiB, never below 0; kUnlimitedKib for an exempt key.
int64_t left_kib(int64_t kib, int64_t limit_kib, const int64_t window_kib[kWindowCount],
                 const int64_t window_limit_kib[kWindowCount]);
// At or above 90 % of the day's limit or of a window's: the views' mark.
bool near_any_limit(int64_t kib, int64_t limit_kib, const int64_t window_kib[kWindowCount],
                    const int64_t window_limit_kib[kWindowCount]);

// A key's line as shown.
struct KeyLine {
    std::string key;
    int64_t kib;
    int64_t limit_kib;
    int64_t refused = -1;   // refusals that day; -1: no refusal log that day
    // The KiB of the windows that hold the day (every day of each), and their limits.
    int64_t window_kib[kWindowCount] = {};
    int64_t window_limit_kib[kWindowCount] = {kUnlimitedKib, kUnlimitedKib};
    RefusalKinds refused_by = 0;
    int64_t left() const { return left_kib(kib, limit_kib, window_kib, window_limit_kib); }
    bool near() const { return near_any_limit(kib, limit_kib, window_kib, window_limit_kib); }
};

// What a view looks up of each key it shows.
struct KeyFacts {
    std::function<int64_t(const char* key)> limit_of;
    std::function<int64_t(const char* key)> refused_of;   // -1: no refusal log that day
    std::function<RefusalKinds(const char* key)> refused_by_of;
    ViewWindows windows;
    // Only for the windows shown.
    std::function<int64_t(const char* key, Window w)> window_limit_of;
    std::function<int64_t(const char* key, Window w)> window_kib_of;
    KeyLine line(const KeyRow& r) const;
};

// Where a view's text goes, in pieces of whole lines.
using Emit = std::function<void(const std::string& text)>;

struct DayRow {
    long day;               // days_from_civil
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
    RefusalKinds refused_by = 0;
    // The KiB of the windows that hold the day, up to it.
    int64_t window_kib[kWindowCount] = {};
};

// The limits a key's history is shown against, and the day whose line says
// what the key has left (today), or none.
struct HistoryLimits {
    int64_t limit_kib;
    ViewWindows windows;
    int64_t window_limit_kib[kWindowCount] = {kUnlimitedKib, kUnlimitedKib};   // kUnlimitedKib for a window not shown
    long left_day = kNoLeftDay;
    static constexpr long kNoLeftDay = LONG_MIN;
};

// What a listing met besides statistics files.
struct FolderNotes {
    size_t skipped = 0;       // entries not of the gate's form
    size_t temporaries = 0;   // temporaries of the gate's left in the folder
};

// A percentage in tenths, cut (not rounded), so that "90.0" is printed
// exactly when the 90 % mark is set; -1 for a limit of 0 or less, or none.
int64_t percent_tenths(int64_t kib, int64_t limit_kib);

bool near_limit(int64_t kib, int64_t limit_kib);

// Width of UTF-8 text in characters, for columns.
size_t display_width(const std::string& text);

// One CSV cell: quoted when it holds a comma, a quote or a line end, and
// neutralised with a leading ' when a spreadsheet would run it as a formula.
std::string csv_field(const std::string& text);

// The text views' headings are followed by a line that names their
// `source` ("from " and the store's own words: the folder, or the table and
// its database).
void keys_table(const std::vector<KeyRow>& rows, const KeyFacts& facts, long day, int64_t limit_kib, size_t keys_total,
                const FolderNotes& notes, const std::string& source, const Emit& emit);
void keys_csv(const std::vector<KeyRow>& rows, const KeyFacts& facts, long day, const Emit& emit);
std::string days_table(const std::vector<DayRow>& rows, int64_t limit_kib, const FolderNotes& notes,
                       const std::string& source);
std::string days_csv(const std::vector<DayRow>& rows);
std::string history_table(const std::string& key, const std::vector<HistoryRow>& rows, const HistoryLimits& limits,
                          const std::string& source);
std::string history_csv(const std::string& key, const std::vector<HistoryRow>& rows, int64_t limit_kib);

// What the page says about itself.
struct PageInfo {
    std::string generated;   // local date and time
    std::string folder;      // the statistics folder shown
    int64_t limit_kib;
    size_t keys_total;       // keys of the day, of which `top` shows some
    ViewWindows windows;
    // Where the refusals come from when not from the totals' source: this
    // server's own log, beside the farm's table ("" for the folder's own).
    std::string refusals_source;
};

// A self-contained page (no script, nothing fetched): the day's top keys as
// bars against their limit, and the daily totals as a labelled chart.
std::string html_page(const std::vector<KeyLine>& top, long day, const std::vector<DayRow>& days,
                      const PageInfo& info);
