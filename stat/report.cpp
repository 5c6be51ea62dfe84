#include "stat/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gate/accounting.h"
#include "gate/text.h"
#include "platform/ini.h"
#include "platform/winops.h"

// Howard Hinnant's civil-date algorithms, proleptic Gregorian.
long days_from_civil(CivilDate date) {
    long y = date.year - (date.month <= 2);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(long z) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (month <= 2)), month, day};
}

bool parse_date(const std::string& text, CivilDate* out) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    CivilDate d{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))};
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
    CivilDate back = civil_from_days(days_from_civil(d));   // rejects 2026-02-30
    if (back.year != d.year || back.month != d.month || back.day != d.day) return false;
    *out = d;
    return true;
}

std::string format_date(CivilDate date) {
    char text[16];
    snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

bool decode_key(const std::string& encoded, std::string* key) {
    key->clear();
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            key->push_back(encoded[i]);
            continue;
        }
        if (i + 2 >= encoded.size()) return false;
        int value = 0;
        for (size_t j = i + 1; j <= i + 2; ++j) {
            char c = encoded[j];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        key->push_back(static_cast<char>(value));
        i += 2;
    }
    // Only a name the gate's encoding gives back is one of its own.
    char again[kPathRoom];
    return key->find('\0') == std::string::npos && encode_key(key->c_str(), again, sizeof again) &&
           encoded == again;
}

bool parse_stats_name(const std::string& name, StatsFile* out) {
    const size_t tail = 15;   // "-YYYY-MM-DD.ini"
    if (name.size() < 4 + 1 + tail || name.compare(0, 4, "IPS-") != 0) return false;
    if (name.compare(name.size() - 4, 4, ".ini") != 0 || name[name.size() - tail] != '-') return false;
    CivilDate date;
    if (!parse_date(name.substr(name.size() - tail + 1, 10), &date)) return false;
    StatsFile file;
    if (!decode_key(name.substr(4, name.size() - 4 - tail), &file.key) || file.key.empty()) return false;
    file.name = name;
    file.day = days_from_civil(date);
    *out = file;
    return true;
}

namespace {

void collect(const char* name, bool is_directory, void* context) {
    auto* folder = static_cast<StatsFolder*>(context);
    if (strcmp(name, kLockFileName) == 0) return;
    StatsFile file;
    if (!is_directory && parse_stats_name(name, &file))
        folder->files.push_back(file);
    else
        ++folder->skipped;
}

std::string percent_text(int64_t kib, int64_t limit_kib) {
    if (limit_kib <= 0) return "-";
    char text[32];
    snprintf(text, sizeof text, "%.1f", 100.0 * static_cast<double>(kib) / static_cast<double>(limit_kib));
    return text;
}

std::string mib_text(int64_t kib) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", static_cast<double>(kib) / 1024.0);
    return text;
}

bool near_limit(int64_t kib, int64_t limit_kib) { return kib * 10 >= limit_kib * 9; }

std::string pad_left(const std::string& s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string pad_right(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A key as a person reads it: control bytes shown as their escapes.
std::string printable(const std::string& key) {
    std::string out;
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

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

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

std::string skipped_note(size_t skipped) {
    if (skipped == 0) return "";
    return std::to_string(skipped) + (skipped == 1 ? " file" : " files") +
           " skipped: not statistics files of the gate\n";
}

}  // namespace

bool scan_folder(const std::string& stats_dir, StatsFolder* out) {
    out->dir = stats_dir;
    out->files.clear();
    out->skipped = 0;
    return os_list_directory(stats_dir.c_str(), collect, out);
}

int64_t read_total(const std::string& path) {
    char text[64];
    ini_read_file(path.c_str(), "DAILY", "DL", "0", text, sizeof text);  // as the gate reads it
    return read_decimal(text);
}

std::vector<KeyRow> keys_of_day(const StatsFolder& folder, long day) {
    std::vector<KeyRow> rows;
    for (const StatsFile& f : folder.files)
        if (f.day == day) rows.push_back({f.key, read_total(folder.dir + "\\" + f.name)});
    std::sort(rows.begin(), rows.end(), [](const KeyRow& a, const KeyRow& b) {
        return a.kib != b.kib ? a.kib > b.kib : a.key < b.key;
    });
    return rows;
}

std::vector<DayRow> day_totals(const StatsFolder& folder, long last_day, int count, int64_t limit_kib) {
    std::vector<DayRow> rows;
    for (int i = 0; i < count; ++i) rows.push_back({last_day - i, 0, 0, 0});
    for (const StatsFile& f : folder.files) {
        long age = last_day - f.day;
        if (age < 0 || age >= count) continue;
        int64_t kib = read_total(folder.dir + "\\" + f.name);
        DayRow& row = rows[static_cast<size_t>(age)];
        ++row.keys;
        row.total_kib += kib;
        if (kib >= limit_kib) ++row.at_limit;
    }
    return rows;
}

std::string keys_table(const std::vector<KeyRow>& rows, long day, int64_t limit_kib, size_t skipped) {
    std::string out = "Downloads of " + format_date(civil_from_days(day)) + ", daily limit " +
                      std::to_string(limit_kib) + " KiB\n";
    size_t width = 3;
    for (const KeyRow& r : rows) width = std::max(width, printable(r.key).size());
    out += pad_right("KEY", width) + "  " + pad_left("KIB", 12) + "  " + pad_left("MIB", 10) + "  " +
           pad_left("%", 7) + "\n";
    bool marked = false;
    for (const KeyRow& r : rows) {
        bool mark = near_limit(r.kib, limit_kib);
        marked |= mark;
        out += pad_right(printable(r.key), width) + "  " + pad_left(std::to_string(r.kib), 12) + "  " +
               pad_left(mib_text(r.kib), 10) + "  " + pad_left(percent_text(r.kib, limit_kib), 7) +
               (mark ? " *" : "") + "\n";
    }
    if (rows.empty()) out += "(no downloads counted)\n";
    if (marked) out += "* at or above 90 % of the daily limit\n";
    return out + skipped_note(skipped);
}

std::string keys_csv(const std::vector<KeyRow>& rows, long day, int64_t limit_kib) {
    std::string out = "date,key,kib,mib,percent,near_limit\n";
    std::string date = format_date(civil_from_days(day));
    for (const KeyRow& r : rows)
        out += date + "," + csv_field(r.key) + "," + std::to_string(r.kib) + "," + mib_text(r.kib) + "," +
               percent_text(r.kib, limit_kib) + "," + (near_limit(r.kib, limit_kib) ? "yes" : "no") + "\n";
    return out;
}

std::string days_table(const std::vector<DayRow>& rows, int64_t limit_kib, size_t skipped) {
    std::string out = "Daily totals, daily limit " + std::to_string(limit_kib) + " KiB per key\n";
    out += "DATE        " + pad_left("KEYS", 8) + "  " + pad_left("TOTAL KIB", 14) + "  " +
           pad_left("AT LIMIT", 8) + "\n";
    for (const DayRow& r : rows)
        out += format_date(civil_from_days(r.day)) + "  " + pad_left(std::to_string(r.keys), 8) + "  " +
               pad_left(std::to_string(r.total_kib), 14) + "  " + pad_left(std::to_string(r.at_limit), 8) +
               "\n";
    return out + skipped_note(skipped);
}

std::string days_csv(const std::vector<DayRow>& rows) {
    std::string out = "date,keys,total_kib,keys_at_limit\n";
    for (const DayRow& r : rows)
        out += format_date(civil_from_days(r.day)) + "," + std::to_string(r.keys) + "," +
               std::to_string(r.total_kib) + "," + std::to_string(r.at_limit) + "\n";
    return out;
}

std::string html_page(const std::vector<KeyRow>& top, long day, const std::vector<DayRow>& days,
                      int64_t limit_kib) {
    const int width = 720, label_w = 200, bar_w = 380, row_h = 26;
    std::string date = format_date(civil_from_days(day));
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>IpDailyStat " + date + "</title>\n"
        "<style>body{font-family:sans-serif;margin:24px;color:#000;background:#fff}"
        "svg text{font-size:13px;fill:#000}.bar{fill:#555}.limit{stroke:#000;stroke-dasharray:4 3}"
        ".track{fill:none;stroke:#000}td,th{padding:2px 12px;text-align:right}</style>\n</head>\n<body>\n"
        "<h1>Downloads of " + date + "</h1>\n<p>Daily limit " + std::to_string(limit_kib) +
        " KiB per key. Bars show each key's KiB against the limit (dashed line).</p>\n";

    int h = row_h * static_cast<int>(top.size()) + 30;
    out += "<svg id=\"top-keys\" role=\"img\" aria-label=\"Top keys against the daily limit\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(h) + "\">\n";
    double scale = 1.0;
    for (const KeyRow& r : top)
        if (limit_kib > 0 && r.kib > limit_kib) scale = std::max(scale, double(r.kib) / double(limit_kib));
    for (size_t i = 0; i < top.size(); ++i) {
        const KeyRow& r = top[i];
        int y = static_cast<int>(i) * row_h + 4;
        double frac = limit_kib > 0 ? double(r.kib) / double(limit_kib) / scale : 1.0;
        int w = static_cast<int>(std::max(0.0, std::min(1.0, frac)) * bar_w);
        out += "<text x=\"0\" y=\"" + std::to_string(y + 15) + "\">" + html_escape(printable(r.key)) + "</text>";
        out += "<rect class=\"track\" x=\"" + std::to_string(label_w) + "\" y=\"" + std::to_string(y) +
               "\" width=\"" + std::to_string(bar_w) + "\" height=\"18\"/>";
        out += "<rect class=\"bar\" x=\"" + std::to_string(label_w) + "\" y=\"" + std::to_string(y) +
               "\" width=\"" + std::to_string(w) + "\" height=\"18\"><title>" + std::to_string(r.kib) +
               " KiB</title></rect>";
        out += "<text x=\"" + std::to_string(label_w + bar_w + 8) + "\" y=\"" + std::to_string(y + 15) + "\">" +
               std::to_string(r.kib) + " KiB (" + percent_text(r.kib, limit_kib) + " %)" +
               (near_limit(r.kib, limit_kib) ? " *" : "") + "</text>\n";
    }
    int limit_x = label_w + static_cast<int>(bar_w / scale);
    out += "<line class=\"limit\" x1=\"" + std::to_string(limit_x) + "\" y1=\"0\" x2=\"" +
           std::to_string(limit_x) + "\" y2=\"" + std::to_string(h - 26) + "\"/>";
    out += "<text x=\"" + std::to_string(label_w) + "\" y=\"" + std::to_string(h - 6) +
           "\">dashed line: the daily limit; * at or above 90 %</text>\n</svg>\n";
    if (top.empty()) out += "<p>No downloads counted on this day.</p>\n";

    out += "<h2>Daily totals, last " + std::to_string(days.size()) + " days</h2>\n";
    int64_t most = 1;
    for (const DayRow& r : days) most = std::max(most, r.total_kib);
    const int chart_h = 200, col_w = 22;
    int svg_w = col_w * static_cast<int>(days.size()) + 20;
    out += "<svg id=\"daily-totals\" role=\"img\" aria-label=\"Daily totals\" width=\"" + std::to_string(svg_w) +
           "\" height=\"" + std::to_string(chart_h + 90) + "\">\n";
    for (size_t i = 0; i < days.size(); ++i) {
        const DayRow& r = days[days.size() - 1 - i];   // oldest on the left
        int x = static_cast<int>(i) * col_w + 10;
        int bh = static_cast<int>(double(r.total_kib) / double(most) * chart_h);
        out += "<rect class=\"bar\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(chart_h - bh) +
               "\" width=\"" + std::to_string(col_w - 6) + "\" height=\"" + std::to_string(bh) + "\"><title>" +
               format_date(civil_from_days(r.day)) + ": " + std::to_string(r.total_kib) + " KiB, " +
               std::to_string(r.keys) + " keys</title></rect>";
        std::string label = format_date(civil_from_days(r.day)).substr(5);
        out += "<text transform=\"translate(" + std::to_string(x + 12) + "," + std::to_string(chart_h + 8) +
               ") rotate(90)\">" + label + "</text>\n";
    }
    out += "</svg>\n<table>\n<tr><th>Date</th><th>Keys</th><th>Total KiB</th><th>At limit</th></tr>\n";
    for (const DayRow& r : days)
        out += "<tr><td>" + format_date(civil_from_days(r.day)) + "</td><td>" + std::to_string(r.keys) +
               "</td><td>" + std::to_string(r.total_kib) + "</td><td>" + std::to_string(r.at_limit) +
               "</td></tr>\n";
    return out + "</table>\n</body>\n</html>\n";
}
