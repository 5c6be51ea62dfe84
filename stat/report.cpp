/*
 * Turns the gate's statistics file names into keys and days, and rows of totals into tables, CSV
 * text and an HTML page. Names are tested from both ends before a key is decoded, and a day then
 * travels as a count since 1970-01-01 that becomes a date again only when printed. The renderers
 * share the small formatters, so a percentage, a limit mark or a missing refusal log reads the
 * same in each view. The one object kept between calls is a read-only byte table filled at
 * start-up; the results come back as strings or through out parameters.
 */
#include "stat/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gate/accounting.h"
#include "gate/text.h"

// Howard Hinnant's civil-date algorithms, proleptic Gregorian.
long days_from_civil(CivilDate date) {
    // January and February count as the last months of the year before, so a leap day falls at the
    // end of a year and shifts no later month. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306
    // and doe 135080; 4 * 146097 + 135080 is 719468, so the result is 0.
    long y = date.year - (date.month <= 2);
    // Division in C++ cuts toward zero, so a negative year is moved down first: y = -1 becomes
    // -400 / 400 = -1, which leaves yoe at 399 and not at a negative value.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April
    // (155 / 5), 61 for May (308 / 5).
    long doy = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(long z) {
    z += 719468;
    // The same rounding down for days before the first era: z = -1 gives era -1 and doe 146096,
    // the last day of that era.
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term holds the era's final day in
    // year 399: 146096 - 100 + 4 - 1 is 145999, one short of 400 * 365.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts from March, so 10 and 11 are January and February, which belong to the next
    // calendar year; the return below adds that year back.
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (month <= 2)), month, day};
}

bool parse_date(const std::string& text, CivilDate* out) {
    // The length is tested first, which keeps the fixed positions read here and in the loop inside
    // the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    // The eight characters are known to be digits by now, so std::stoi can neither throw nor meet
    // a sign or a space.
    CivilDate d{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))};
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
    // A day past the end of its month runs on into the next one: 2026-02-30 comes back as
    // 2026-03-02 and differs from what was read.
    CivilDate back = civil_from_days(days_from_civil(d));   // rejects 2026-02-30
    if (back.year != d.year || back.month != d.month || back.day != d.day) return false;
    *out = d;
    return true;
}

std::string format_date(CivilDate date) {
    char text[16];
    // Zero padding gives ten characters for the years 0 to 9999, the form parse_date reads back;
    // the tables' date column and the chart's day labels also count on that width.
    snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::string format_day(long day) { return format_date(civil_from_days(day)); }

bool decode_key(const std::string& encoded, std::string* key) {
    // The key is built in place, so after a false return it may hold the part decoded so far; use
    // it only when the result is true.
    key->clear();
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            key->push_back(encoded[i]);
            continue;
        }
        // Both digits must be there: "%4" fails with 2 >= 2, while "%41" passes with 2 < 3.
        if (i + 2 >= encoded.size()) return false;
        int value = 0;
        for (size_t j = i + 1; j <= i + 2; ++j) {
            char c = encoded[j];
            // Only capital hex digits count, so "%2f" is refused where "%2F" gives 2 * 16 + 15 =
            // 47.
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        key->push_back(static_cast<char>(value));
        i += 2;
    }
    // Only a name the gate's encoding gives back is one of its own.
    // As long as the encoded text, so a key of any length (from the refusal log) reads back.
    std::vector<char> again(encoded.size() + 1);
    // A zero byte is ruled out first, because encode_key reads a C string and would see only the
    // part before it. The comparison then refuses escapes that decode well but that the encoder
    // would not have written.
    return key->find('\0') == std::string::npos && encode_key(key->c_str(), again.data(), again.size()) &&
           encoded == again.data();
}

namespace {

// Reads exactly `count` bytes, so the caller must have checked the length. A result is otherwise 0
// or more, which leaves -1 free to mean a character that is no digit.
int digits_at(const char* p, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

int hex_digit(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; }

// is_name_special() for every byte, looked up: a folder of 200,000 names is
// checked byte by byte.
struct SpecialBytes {
    bool special[256];
    SpecialBytes() {
        for (int c = 0; c < 256; ++c) special[c] = is_name_special(static_cast<unsigned char>(c));
    }
};
// Filled while static objects are initialised, so stats_name_day must not be called from another
// file's static initialiser, where the table could still be all false.
const SpecialBytes kSpecial;

// True when `encoded` is exactly what the gate's encoding writes for some key.
bool is_gate_encoding(const char* encoded, size_t n) {
    // An empty key is refused, as is a special byte that stands unescaped.
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (c != '%') {
            if (kSpecial.special[c]) return false;
            continue;
        }
        if (i + 2 >= n) return false;
        int hi = hex_digit(encoded[i + 1]), lo = hex_digit(encoded[i + 2]);
        if (hi < 0 || lo < 0) return false;
        unsigned char value = static_cast<unsigned char>(hi * 16 + lo);
        // A zero byte can't be part of a key held as a C string. '%' is tested by itself, so the
        // answer doesn't depend on whether is_name_special counts it.
        if (value == 0 || !(kSpecial.special[value] || value == '%')) return false;   // only escaped bytes are escaped
        i += 2;
    }
    return true;
}

}  // namespace

// Runs the cheap tests at fixed places first and walks the key's bytes last, so most foreign names
// in a folder drop out early. `day` is written only on success.
bool stats_name_day(const char* name, size_t n, long* day) {
    const size_t tail = 15;   // "-YYYY-MM-DD.ini"
    // The shortest name has a key of one byte, 4 + 1 + 15 = 20 as in "IPS-a-2026-01-05.ini". The
    // length test comes first because the others index from both ends.
    if (n < 4 + 1 + tail || name[0] != 'I' || name[1] != 'P' || name[2] != 'S' || name[3] != '-' ||
        name[n - 4] != '.' || name[n - 3] != 'i' || name[n - 2] != 'n' || name[n - 1] != 'i')
        return false;
    // Points at the '-' before the date: in the 20-byte name above that is index 5, so the digits
    // start at date + 1, + 6 and + 9.
    const char* date = name + n - tail;
    if (date[0] != '-' || date[5] != '-' || date[8] != '-') return false;
    int year = digits_at(date + 1, 4), month = digits_at(date + 6, 2), mday = digits_at(date + 9, 2);
    // The month must be in range before it indexes kMonthDays below; a -1 from digits_at fails
    // here too.
    if (year < 0 || month < 1 || month > 12 || mday < 1 || mday > 31) return false;
    // February stands at 29 and the leap test takes that day away in other years: 1900 is no leap
    // year, 2000 is one.
    static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (mday > kMonthDays[month - 1] || (month == 2 && mday == 29 && !leap)) return false;   // 2026-02-30
    if (!is_gate_encoding(name + 4, n - 4 - tail)) return false;
    *day = days_from_civil({year, month, mday});
    return true;
}

bool parse_stats_name(const std::string& name, StatsFile* out) {
    long day = 0;
    if (!stats_name_day(name.c_str(), name.size(), &day)) return false;
    StatsFile file;
    // The 15 is the same tail length that stats_name_day uses, and the two must change together.
    // The subtraction can't wrap, since a name that passed has at least 20 bytes.
    if (!decode_key(name.substr(4, name.size() - 4 - 15), &file.key)) return false;
    file.name = name;
    file.day = day;
    *out = file;
    return true;
}

// Such names end in neither a plain ".ini" nor start as statistics files do in their first form,
// so they are told apart here by "IPS~", or by digits after ".ini.~".
bool is_temporary_name(const char* name) {
    if (strncmp(name, "IPS~", 4) == 0) return true;
    if (strncmp(name, "IPS-", 4) != 0) return false;
    const char* at = strstr(name, ".ini.~");
    // at + 6 is the first character after ".ini.~"; at least one must follow, and the loop below
    // accepts digits only.
    if (!at || at[6] == '\0') return false;
    for (const char* p = at + 6; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool parse_refusal_log_name(const char* name, long* day) {
    // sizeof counts the closing zero byte, hence the - 1. This holds only while both constants are
    // char arrays; for a pointer, sizeof would give the pointer's size.
    const size_t prefix = sizeof kRefusalLogPrefix - 1, suffix = sizeof kRefusalLogSuffix - 1;
    size_t n = strlen(name);
    // An exact length, with 10 for the date, comes before the other tests, so name + n - suffix
    // can't point before the name.
    if (n != prefix + 10 + suffix || strncmp(name, kRefusalLogPrefix, prefix) != 0 ||
        strcmp(name + n - suffix, kRefusalLogSuffix) != 0)
        return false;
    CivilDate date;
    if (!parse_date(std::string(name + prefix, 10), &date)) return false;
    *day = days_from_civil(date);
    return true;
}

int64_t percent_tenths(int64_t kib, int64_t limit_kib) {
    if (limit_kib <= 0 || limit_kib == kUnlimitedKib) return -1;
    // Multiplies before dividing to keep the tenth: 1 of 3 KiB gives 1000 / 3 = 333, that is 33.3
    // %. The product must fit 64 bits, so kib has to stay below about 9.2e15.
    return kib * 1000 / limit_kib;
}

// 900 tenths are 90 %. Of 1024 KiB, 921 gives 899 and no mark, 922 gives 900 and a mark. An
// unlimited key yields -1 and is never near.
bool near_limit(int64_t kib, int64_t limit_kib) { return limit_kib > 0 && percent_tenths(kib, limit_kib) >= 900; }

size_t display_width(const std::string& text) {
    size_t width = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
    // letter has width 1. The loop variable is unsigned to keep the mask free of sign extension.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

std::string csv_field(const std::string& text) {
    // A spreadsheet runs a cell that starts like a formula; a leading ' keeps it text.
    bool formula = !text.empty() && strchr("=+-@\t\r", text[0]) != nullptr;
    // The quote mark goes in before quoting, and such a cell is always quoted: =A1 becomes "'=A1".
    // A key that starts with '-' is treated the same way.
    std::string cell = formula ? "'" + text : text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos && !formula) return cell;
    std::string out = "\"";
    for (char c : cell) {
        // A quote inside a quoted cell is doubled: a"b is written as "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

namespace {

std::string percent_text(int64_t kib, int64_t limit_kib) {
    int64_t tenths = percent_tenths(kib, limit_kib);
    // The limit is tested again because -1 is ambiguous: a total of -1 of 1000 KiB also gives -1
    // tenths, and that is a real share to print as -0.1.
    if (tenths < 0 && (limit_kib <= 0 || limit_kib == kUnlimitedKib)) return "-";
    // The sign is kept apart, since the whole part of a small negative share is 0 and would lose
    // it: -5 tenths must print as -0.5. A share cut to 0 still shows its sign when the total is
    // negative.
    bool negative = tenths < 0 || (tenths == 0 && kib < 0);
    int64_t magnitude = tenths < 0 ? -tenths : tenths;
    return (negative ? "-" : "") + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
}

std::string mib_text(int64_t kib) {
    char text[32];
    // Rounded to two decimals, unlike the percentages, which are cut: 1536 KiB gives 1.50.
    snprintf(text, sizeof text, "%.2f", static_cast<double>(kib) / 1024.0);
    return text;
}

std::string pad_left(const std::string& s, size_t width) {
    size_t w = display_width(s);
    // Text already as wide as the column is returned whole, never cut; the test also keeps the
    // unsigned width - w from wrapping.
    return w >= width ? s : std::string(width - w, ' ') + s;
}

std::string pad_right(const std::string& s, size_t width) {
    size_t w = display_width(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

// A key as a person reads it: control bytes shown as their escapes.
std::string printable(const std::string& key) {
    std::string out;
    // Read as unsigned, so UTF-8 bytes from 0x80 up don't look like values below 0x20. A line feed
    // becomes \x0A and can't break a table row in two.
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Both kinds of quote are replaced as well, so the result fits in an attribute value as well as in
// text. Working by bytes is fine for UTF-8, whose multi-byte characters contain no ASCII bytes.
std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// An empty cell means that the day has no refusal log; "0" means a log without refusals.
std::string refused_text(int64_t refused) { return refused < 0 ? "" : std::to_string(refused); }

std::string limit_text(int64_t limit_kib) { return limit_kib == kUnlimitedKib ? "unlimited" : std::to_string(limit_kib); }

// Empty when there is nothing to tell, so the tables append it without a test.
std::string notes_text(const FolderNotes& notes) {
    std::string out;
    if (notes.skipped)
        out += std::to_string(notes.skipped) + (notes.skipped == 1 ? " file" : " files") +
               " skipped: not statistics files of the gate\n";
    if (notes.temporaries)
        out += std::to_string(notes.temporaries) + (notes.temporaries == 1 ? " temporary" : " temporaries") +
               " of killed runs left (removed by the key's next run, or by --prune after an hour)\n";
    return out;
}

// Decides whether a table has a REFUSED column at all. A single row with a log is enough, even if
// its count is 0.
template <typename Row>
bool any_refusal_log(const std::vector<Row>& rows) {
    for (const Row& r : rows)
        if (r.refused >= 0) return true;
    return false;
}

const char kCrLf[] = "\r\n";

}  // namespace

std::string keys_table(const std::vector<KeyRow>& rows, long day, int64_t limit_kib, size_t keys_total,
                       const FolderNotes& notes) {
    std::string out = "Downloads of " + format_day(day) + ", daily limit " + std::to_string(limit_kib) + " KiB\n";
    size_t width = 3;
    // Measured on the printable form, as that is what gets printed: a control byte takes four
    // characters there.
    for (const KeyRow& r : rows) width = std::max(width, display_width(printable(r.key)));
    bool refusals = any_refusal_log(rows);
    bool own_limits = false;   // [LIMITS] gives some key another limit: show each key's
    for (const KeyRow& r : rows) own_limits |= r.limit_kib != limit_kib;
    // The widths 12, 10, 12, 7 and 7 appear again in the row loop below and must match, or the
    // headings no longer stand over their columns.
    out += pad_right("KEY", width) + "  " + pad_left("KIB", 12) + "  " + pad_left("MIB", 10) + "  " +
           (own_limits ? pad_left("LIMIT KIB", 12) + "  " : "") + pad_left("%", 7) +
           (refusals ? "  " + pad_left("REFUSED", 7) : "") + "\n";
    bool marked = false;
    for (const KeyRow& r : rows) {
        // The mark goes by the key's own limit, not by the daily limit in the heading, so the
        // footnote changes its wording with own_limits.
        bool mark = near_limit(r.kib, r.limit_kib);
        marked |= mark;
        out += pad_right(printable(r.key), width) + "  " + pad_left(std::to_string(r.kib), 12) + "  " +
               pad_left(mib_text(r.kib), 10) + "  " + (own_limits ? pad_left(limit_text(r.limit_kib), 12) + "  " : "") +
               pad_left(percent_text(r.kib, r.limit_kib), 7) +
               (refusals ? "  " + pad_left(refused_text(r.refused), 7) : "") + (mark ? " *" : "") + "\n";
    }
    if (rows.empty()) out += "(no downloads counted)\n";
    if (rows.size() < keys_total)
        out += std::to_string(rows.size()) + " of " + std::to_string(keys_total) + " keys shown\n";
    if (marked) out += std::string("* at or above 90 % of the ") + (own_limits ? "key's" : "daily") + " limit\n";
    return out + notes_text(notes);
}

// Has the same columns as history_csv, and keeps the refused column even when no day has a log, so
// a reader can rely on the positions. The key is written as it is, not in its printable form.
std::string keys_csv(const std::vector<KeyRow>& rows, long day) {
    std::string out = std::string("date,key,kib,mib,percent,near_limit,limit_kib,refused") + kCrLf;
    std::string date = format_day(day);
    for (const KeyRow& r : rows)
        out += date + "," + csv_field(r.key) + "," + std::to_string(r.kib) + "," + mib_text(r.kib) + "," +
               percent_text(r.kib, r.limit_kib) + "," + (near_limit(r.kib, r.limit_kib) ? "yes" : "no") + "," +
               limit_text(r.limit_kib) + "," + refused_text(r.refused) + kCrLf;
    return out;
}

std::string days_table(const std::vector<DayRow>& rows, int64_t limit_kib, const FolderNotes& notes) {
    std::string out = "Daily totals, daily limit " + std::to_string(limit_kib) + " KiB per key\n";
    bool refusals = any_refusal_log(rows);
    // The DATE heading is 12 characters wide: ten for the date and two for the gap before the next
    // column.
    out += "DATE        " + pad_left("KEYS", 8) + "  " + pad_left("TOTAL KIB", 14) + "  " +
           pad_left("AT LIMIT", 8) + (refusals ? "  " + pad_left("REFUSED", 8) : "") + "\n";
    for (const DayRow& r : rows)
        out += format_day(r.day) + "  " + pad_left(std::to_string(r.keys), 8) + "  " +
               pad_left(std::to_string(r.total_kib), 14) + "  " + pad_left(std::to_string(r.at_limit), 8) +
               (refusals ? "  " + pad_left(refused_text(r.refused), 8) : "") + "\n";
    return out + notes_text(notes);
}

// Dates and whole numbers need no quoting, so csv_field is not used here.
std::string days_csv(const std::vector<DayRow>& rows) {
    std::string out = std::string("date,keys,total_kib,keys_at_limit,refused") + kCrLf;
    for (const DayRow& r : rows)
        out += format_day(r.day) + "," + std::to_string(r.keys) + "," + std::to_string(r.total_kib) + "," +
               std::to_string(r.at_limit) + "," + refused_text(r.refused) + kCrLf;
    return out;
}

std::string history_table(const std::string& key, const std::vector<HistoryRow>& rows, int64_t limit_kib) {
    std::string out = "Downloads of " + printable(key) + ", last " + std::to_string(rows.size()) +
                      " days, daily limit " + (limit_kib == kUnlimitedKib ? "none (unlimited)" : std::to_string(limit_kib) + " KiB") + "\n";
    bool refusals = any_refusal_log(rows);
    out += "DATE        " + pad_left("KIB", 12) + "  " + pad_left("MIB", 10) + "  " + pad_left("%", 7) +
           (refusals ? "  " + pad_left("REFUSED", 7) : "") + "\n";
    bool marked = false;
    for (const HistoryRow& r : rows) {
        // A day without a statistics file can't be marked, and its cells show "-", which sets it
        // apart from a day whose total is 0.
        bool mark = r.counted && near_limit(r.kib, limit_kib);
        marked |= mark;
        out += format_day(r.day) + "  " + pad_left(r.counted ? std::to_string(r.kib) : "-", 12) + "  " +
               pad_left(r.counted ? mib_text(r.kib) : "-", 10) + "  " +
               pad_left(r.counted ? percent_text(r.kib, limit_kib) : "-", 7) +
               (refusals ? "  " + pad_left(refused_text(r.refused), 7) : "") + (mark ? " *" : "") + "\n";
    }
    if (marked) out += "* at or above 90 % of the daily limit\n";
    return out;
}

std::string history_csv(const std::string& key, const std::vector<HistoryRow>& rows, int64_t limit_kib) {
    std::string out = std::string("date,key,kib,mib,percent,near_limit,limit_kib,refused") + kCrLf;
    for (const HistoryRow& r : rows) {
        // A day without a statistics file gets a line only if its log holds refusals; a count of 0
        // or -1 drops it.
        if (!r.counted && r.refused <= 0) continue;
        out += format_day(r.day) + "," + csv_field(key) + "," + std::to_string(r.kib) + "," + mib_text(r.kib) +
               "," + percent_text(r.kib, limit_kib) + "," + (near_limit(r.kib, limit_kib) ? "yes" : "no") + "," +
               limit_text(limit_kib) + "," + refused_text(r.refused) + kCrLf;
    }
    return out;
}

namespace {

// Widths in pixels of text at the page's 13 px font, on the generous side so
// that a label never outgrows the room made for it: wide (CJK) characters
// take two units.
constexpr int kCharPx = 8;

// A lead byte from 0xE1 up starts the characters from U+1000 on, and these count double. The
// ellipsis of shortened is among them, so a cut key gets a little more room than it needs.
int text_px(const std::string& text) {
    int px = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
    for (; *p; ++p) {
        if ((*p & 0xC0) == 0x80) continue;
        px += *p >= 0xE1 ? 2 * kCharPx : kCharPx;
    }
    return px;
}

// A key cut to `chars` characters with an ellipsis, never inside a character.
std::string shortened(const std::string& key, size_t chars) {
    if (display_width(key) <= chars) return key;
    size_t seen = 0, at = 0;
    for (; at < key.size(); ++at) {
        // Stops at the first byte of character number `chars`, which leaves chars - 1 characters
        // and the ellipsis: "abcd" cut to 3 becomes "ab" and an ellipsis. `chars` must be at least
        // 1, since chars - 1 is unsigned.
        if ((static_cast<unsigned char>(key[at]) & 0xC0) != 0x80 && seen++ == chars - 1) break;
    }
    return key.substr(0, at) + "\xe2\x80\xa6";
}

std::string kib_label(int64_t kib) {
    // Passing kib / 1024 to mib_text yields GiB: 10485760 KiB becomes 10240 and prints as 10.00
    // GiB. The largest unit is tested first.
    if (kib >= 10 * 1024 * 1024) return mib_text(kib / 1024) + " GiB";
    if (kib >= 10 * 1024) return mib_text(kib) + " MiB";
    return std::to_string(kib) + " KiB";
}

std::string px(int value) { return std::to_string(value); }

constexpr size_t kLabelChars = 40;

// Needs two passes before it draws: the label and value widths and the largest share fix the
// layout that each bar uses.
std::string top_keys_chart(const std::vector<KeyRow>& top, int64_t daily_limit_kib) {
    const int bar_w = 380, row_h = 26, gap = 10;
    int label_w = text_px("KEY");
    int value_w = text_px("dashed line: the daily limit; * at or above 90 %");
    double scale_kib = 0;   // KiB at the right end of the track when limits don't scale it
    bool any_limit = false;
    // Never below 1, so when no key is over its limit the end of the track is the limit itself.
    // With one key at 150 of 100 KiB it is 1.5: that bar fills the 380 pixels, one at 50 of 100
    // gets 126, and the dashed line stands at 253.
    double over = 1.0;
    for (const KeyRow& r : top) {
        // Cut first and made printable after, in the same order as the drawing below, so the room
        // measured fits the text drawn.
        label_w = std::max(label_w, text_px(printable(shortened(r.key, kLabelChars))));
        if (r.limit_kib > 0 && r.limit_kib != kUnlimitedKib) {
            any_limit = true;
            over = std::max(over, static_cast<double>(r.kib) / static_cast<double>(r.limit_kib));
        }
        scale_kib = std::max(scale_kib, static_cast<double>(r.kib));
    }
    std::vector<std::string> values;
    for (const KeyRow& r : top) {
        std::string own = r.limit_kib == daily_limit_kib ? "" : " of " + limit_text(r.limit_kib);
        std::string v = std::to_string(r.kib) + " KiB" + own + " (" + percent_text(r.kib, r.limit_kib) + " %)" +
                        (near_limit(r.kib, r.limit_kib) ? " *" : "");
        value_w = std::max(value_w - 0, text_px(v));
        values.push_back(v);
    }
    int track_x = label_w + gap;
    int width = track_x + bar_w + gap + value_w + gap;
    // The extra 30 pixels hold the legend under the rows: two rows give a height of 82, and the
    // dashed line ends at 82 - 26 = 56, above the legend.
    int height = row_h * static_cast<int>(top.size()) + 30;
    std::string out = "<svg id=\"top-keys\" role=\"img\" aria-label=\"Top keys against their daily limit\" width=\"" +
                      px(width) + "\" height=\"" + px(height) + "\">\n";
    for (size_t i = 0; i < top.size(); ++i) {
        const KeyRow& r = top[i];
        int y = static_cast<int>(i) * row_h + 4;
        // Against the key's limit, the track's end standing for the largest
        // share shown; with no positive limit, against the largest total.
        double frac = r.limit_kib > 0 && r.limit_kib != kUnlimitedKib
                          ? static_cast<double>(r.kib) / static_cast<double>(r.limit_kib) / over
                      : scale_kib > 0 ? static_cast<double>(r.kib) / scale_kib : 0.0;
        // The clamp turns a negative total into an empty bar, as an SVG width can't be negative.
        int w = static_cast<int>(std::max(0.0, std::min(1.0, frac)) * bar_w);
        out += "<text class=\"key\" x=\"0\" y=\"" + px(y + 15) + "\"><title>" + html_escape(printable(r.key)) +
               "</title>" + html_escape(printable(shortened(r.key, kLabelChars))) + "</text>";
        out += "<rect class=\"track\" x=\"" + px(track_x) + "\" y=\"" + px(y) + "\" width=\"" + px(bar_w) +
               "\" height=\"18\"/>";
        out += "<rect class=\"bar\" x=\"" + px(track_x) + "\" y=\"" + px(y) + "\" width=\"" + px(w) +
               "\" height=\"18\"><title>" + std::to_string(r.kib) + " KiB of " + limit_text(r.limit_kib) +
               "</title></rect>";
        out += "<text class=\"value\" x=\"" + px(track_x + bar_w + gap) + "\" y=\"" + px(y + 15) + "\">" +
               html_escape(values[i]) + "</text>\n";
    }
    if (any_limit) {
        // One line serves all the limited keys, because each bar is scaled by its own limit.
        int limit_x = track_x + static_cast<int>(bar_w / over);
        out += "<line class=\"limit\" x1=\"" + px(limit_x) + "\" y1=\"0\" x2=\"" + px(limit_x) + "\" y2=\"" +
               px(height - 26) + "\"/>";
        out += "<text x=\"" + px(track_x) + "\" y=\"" + px(height - 6) +
               "\">dashed line: the daily limit; * at or above 90 %</text>\n";
    } else {
        out += "<text x=\"" + px(track_x) + "\" y=\"" + px(height - 6) +
               "\">no positive limit: bars against the largest total</text>\n";
    }
    return out + "</svg>\n";
}

std::string daily_chart(const std::vector<DayRow>& days) {
    // Starts at 1 so that days without downloads, or no days at all, don't lead to a division by
    // zero below.
    int64_t most = 1;
    for (const DayRow& r : days) most = std::max(most, r.total_kib);
    const int chart_h = 200, col_w = 26;
    int axis_w = text_px(kib_label(most)) + 12;
    // The values are turned upright, so the width of their text is the height they need above the
    // tallest bar.
    int value_room = text_px(kib_label(most)) + 8;   // values stand above their bars
    int top = value_room, bottom = top + chart_h;
    int width = axis_w + col_w * static_cast<int>(days.size()) + 10;
    int height = bottom + text_px("MM-DD") + 16 + 20;
    std::string out = "<svg id=\"daily-totals\" role=\"img\" aria-label=\"Daily totals\" width=\"" + px(width) +
                      "\" height=\"" + px(height) + "\">\n";
    out += "<line class=\"axis\" x1=\"" + px(axis_w) + "\" y1=\"" + px(top) + "\" x2=\"" + px(axis_w) + "\" y2=\"" +
           px(bottom) + "\"/><line class=\"axis\" x1=\"" + px(axis_w) + "\" y1=\"" + px(bottom) + "\" x2=\"" +
           px(width - 4) + "\" y2=\"" + px(bottom) + "\"/>\n";
    for (int64_t tick : {int64_t{0}, most / 2, most}) {
        int y = bottom - static_cast<int>(static_cast<double>(tick) / static_cast<double>(most) * chart_h);
        out += "<text class=\"tick\" text-anchor=\"end\" x=\"" + px(axis_w - 4) + "\" y=\"" + px(y + 4) + "\">" +
               kib_label(tick) + "</text>\n";
    }
    for (size_t i = 0; i < days.size(); ++i) {
        // The rows come newest first, so they are read from the end to let time run to the right.
        const DayRow& r = days[days.size() - 1 - i];   // oldest on the left
        int x = axis_w + static_cast<int>(i) * col_w + 4;
        // A negative total is drawn as height 0, while its label and tooltip still give the number
        // itself.
        int bh = static_cast<int>(static_cast<double>(r.total_kib > 0 ? r.total_kib : 0) / static_cast<double>(most) * chart_h);
        out += "<rect class=\"bar\" x=\"" + px(x) + "\" y=\"" + px(bottom - bh) + "\" width=\"" + px(col_w - 8) +
               "\" height=\"" + px(bh) + "\"><title>" + format_day(r.day) + ": " + std::to_string(r.total_kib) +
               " KiB, " + std::to_string(r.keys) + " keys</title></rect>";
        out += "<text class=\"value\" transform=\"translate(" + px(x + 13) + "," + px(bottom - bh - 4) +
               ") rotate(-90)\">" + kib_label(r.total_kib) + "</text>";
        // substr(5) drops the year and its dash, so 2026-01-05 becomes 01-05.
        out += "<text transform=\"translate(" + px(x + 4) + "," + px(bottom + 8) + ") rotate(90)\">" +
               format_day(r.day).substr(5) + "</text>\n";
    }
    out += "<text x=\"" + px(axis_w) + "\" y=\"" + px(height - 4) + "\">KiB let through a day, all keys</text>\n";
    return out + "</svg>\n";
}

}  // namespace

// The folder and the generation time are free text and are escaped here; the keys are escaped in
// top_keys_chart, and the rest is numbers and formatted dates. The table lists the days in the
// order given, the reverse of the chart.
std::string html_page(const std::vector<KeyRow>& top, long day, const std::vector<DayRow>& days,
                      const PageInfo& info) {
    std::string date = format_day(day);
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>IpDailyStat " + date + "</title>\n"
        "<style>body{font-family:sans-serif;margin:24px;color:#000;background:#fff}"
        "svg{display:block}svg text{font-size:13px;fill:#000}.bar{fill:#555}"
        ".limit{stroke:#000;stroke-dasharray:4 3}.track{fill:none;stroke:#000}.axis{stroke:#000}"
        "td,th{padding:2px 12px;text-align:right}</style>\n</head>\n<body>\n"
        "<h1>Downloads of " + date + "</h1>\n<p>Generated " + html_escape(info.generated) + " from " +
        html_escape(info.folder) + ". Daily limit " + std::to_string(info.limit_kib) + " KiB per key" +
        (info.limit_kib <= 0 ? " (no positive limit: every limited download is refused)" : "") +
        ". Bars show each key's KiB against its limit.</p>\n<p>" + std::to_string(top.size()) + " of " +
        std::to_string(info.keys_total) + " keys shown.</p>\n";
    out += top_keys_chart(top, info.limit_kib);
    if (top.empty()) out += "<p>No downloads counted on this day.</p>\n";
    out += "<h2>Daily totals, last " + std::to_string(days.size()) + " days</h2>\n";
    out += daily_chart(days);
    out += "<table>\n<tr><th>Date</th><th>Keys</th><th>Total KiB</th><th>At limit</th><th>Refused</th></tr>\n";
    for (const DayRow& r : days)
        out += "<tr><td>" + format_day(r.day) + "</td><td>" + std::to_string(r.keys) + "</td><td>" +
               std::to_string(r.total_kib) + "</td><td>" + std::to_string(r.at_limit) + "</td><td>" +
               refused_text(r.refused) + "</td></tr>\n";
    return out + "</table>\n</body>\n</html>\n";
}
