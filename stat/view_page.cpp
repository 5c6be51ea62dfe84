#include <algorithm>
#include <cstdio>

#include "stat/cells.h"
#include "stat/dates.h"
#include "stat/views.h"

namespace {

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


// Widths in pixels of text at the page's 13 px font, on the generous side so
// that a label never outgrows the room made for it: wide (CJK) characters
// take two units.
constexpr int kCharPx = 8;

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
        if ((static_cast<unsigned char>(key[at]) & 0xC0) != 0x80 && seen++ == chars - 1) break;
    }
    return key.substr(0, at) + "\xe2\x80\xa6";
}

std::string kib_label(int64_t kib) {
    if (kib >= 10 * 1024 * 1024) return mib_text(kib / 1024) + " GiB";
    if (kib >= 10 * 1024) return mib_text(kib) + " MiB";
    return std::to_string(kib) + " KiB";
}

std::string px(int value) { return std::to_string(value); }

constexpr size_t kLabelChars = 40;

// A key's KiB against its limit: "450 KiB (90.0 %)", with a limit of its
// own named: "450 KiB of 1000 (45.0 %)".
std::string share_text(int64_t kib, int64_t limit_kib, int64_t default_kib) {
    std::string own = limit_kib == default_kib ? "" : " of " + limit_text(limit_kib);
    return std::to_string(kib) + " KiB" + own + " (" + percent_text(kib, limit_kib) + " %)";
}

// The windows of the top keys, when the settings give any.
std::string windows_table(const std::vector<KeyLine>& top, const ViewWindows& windows) {
    std::string out = "<table id=\"windows\">\n<tr><th>Key</th><th>Day KiB</th>";
    for (Window w : {kWeek, kMonth})
        if (windows.shown[w]) out += std::string("<th>") + (w == kWeek ? "Week" : "Month") + "</th>";
    out += "</tr>\n";
    for (const KeyLine& r : top) {
        out += "<tr><td>" + html_escape(printable(shortened(r.key, kLabelChars))) + "</td><td>" +
               std::to_string(r.kib) + "</td>";
        for (Window w : {kWeek, kMonth})
            if (windows.shown[w])
                out += "<td>" +
                       (r.window_limit_kib[w] == kUnlimitedKib
                            ? std::to_string(r.window_kib[w]) + " KiB (unlimited)"
                            : share_text(r.window_kib[w], r.window_limit_kib[w], windows.default_kib[w])) +
                       "</td>";
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

std::string top_keys_chart(const std::vector<KeyLine>& top, int64_t daily_limit_kib) {
    const int bar_w = 380, row_h = 26, gap = 10;
    int label_w = text_px("KEY");
    int value_w = text_px("dashed line: the daily limit; * at or above 90 %");
    double scale_kib = 0;   // KiB at the right end of the track when limits don't scale it
    bool any_limit = false;
    double over = 1.0;
    for (const KeyLine& r : top) {
        label_w = std::max(label_w, text_px(printable(shortened(r.key, kLabelChars))));
        if (r.limit_kib > 0 && r.limit_kib != kUnlimitedKib) {
            any_limit = true;
            over = std::max(over, static_cast<double>(r.kib) / static_cast<double>(r.limit_kib));
        }
        scale_kib = std::max(scale_kib, static_cast<double>(r.kib));
    }
    std::vector<std::string> values;
    for (const KeyLine& r : top) {
        std::string v = share_text(r.kib, r.limit_kib, daily_limit_kib) + (near_limit(r.kib, r.limit_kib) ? " *" : "");
        value_w = std::max(value_w - 0, text_px(v));
        values.push_back(v);
    }
    int track_x = label_w + gap;
    int width = track_x + bar_w + gap + value_w + gap;
    int height = row_h * static_cast<int>(top.size()) + 30;
    std::string out = "<svg id=\"top-keys\" role=\"img\" aria-label=\"Top keys against their daily limit\" width=\"" +
                      px(width) + "\" height=\"" + px(height) + "\">\n";
    for (size_t i = 0; i < top.size(); ++i) {
        const KeyLine& r = top[i];
        int y = static_cast<int>(i) * row_h + 4;
        // Against the key's limit, the track's end standing for the largest
        // share shown; with no positive limit, against the largest total.
        double frac = r.limit_kib > 0 && r.limit_kib != kUnlimitedKib
                          ? static_cast<double>(r.kib) / static_cast<double>(r.limit_kib) / over
                      : scale_kib > 0 ? static_cast<double>(r.kib) / scale_kib : 0.0;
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
    int64_t most = 1;
    for (const DayRow& r : days) most = std::max(most, r.total_kib);
    const int chart_h = 200, col_w = 26;
    int axis_w = text_px(kib_label(most)) + 12;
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
        const DayRow& r = days[days.size() - 1 - i];   // oldest on the left
        int x = axis_w + static_cast<int>(i) * col_w + 4;
        int bh = static_cast<int>(static_cast<double>(r.total_kib > 0 ? r.total_kib : 0) / static_cast<double>(most) * chart_h);
        out += "<rect class=\"bar\" x=\"" + px(x) + "\" y=\"" + px(bottom - bh) + "\" width=\"" + px(col_w - 8) +
               "\" height=\"" + px(bh) + "\"><title>" + format_day(r.day) + ": " + std::to_string(r.total_kib) +
               " KiB, " + std::to_string(r.keys) + " keys</title></rect>";
        out += "<text class=\"value\" transform=\"translate(" + px(x + 13) + "," + px(bottom - bh - 4) +
               ") rotate(-90)\">" + kib_label(r.total_kib) + "</text>";
        out += "<text transform=\"translate(" + px(x + 4) + "," + px(bottom + 8) + ") rotate(90)\">" +
               format_day(r.day).substr(5) + "</text>\n";
    }
    out += "<text x=\"" + px(axis_w) + "\" y=\"" + px(height - 4) + "\">KiB let through a day, all keys</text>\n";
    return out + "</svg>\n";
}

}  // namespace

std::string html_page(const std::vector<KeyLine>& top, long day, const std::vector<DayRow>& days,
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
    if (info.windows.any() && !top.empty()) {
        std::string spans;
        for (Window w : {kWeek, kMonth})
            if (info.windows.shown[w])
                spans += std::string(spans.empty() ? "" : " and ") + "the " + window_noun(w);
        out += "<h2>The top keys over " + spans + " up to " + date + "</h2>\n" + windows_table(top, info.windows);
    }
    out += "<h2>Daily totals, last " + std::to_string(days.size()) + " days</h2>\n";
    out += daily_chart(days);
    out += "<table>\n<tr><th>Date</th><th>Keys</th><th>Total KiB</th><th>At limit</th><th>Refused</th></tr>\n";
    for (const DayRow& r : days)
        out += "<tr><td>" + format_day(r.day) + "</td><td>" + std::to_string(r.keys) + "</td><td>" +
               std::to_string(r.total_kib) + "</td><td>" + std::to_string(r.at_limit) + "</td><td>" +
               refused_text(r.refused) + "</td></tr>\n";
    return out + "</table>\n</body>\n</html>\n";
}
