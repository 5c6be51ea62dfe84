#include <algorithm>
#include <cmath>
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

// One unit for a whole chart, chosen by its largest value.
struct Unit {
    const char* name;
    double kib;   // KiB in one of it
};

Unit unit_for(int64_t most_kib) {
    constexpr int64_t kMi = 1024, kGi = 1024 * kMi, kTi = 1024 * kGi;
    return most_kib >= kTi ? Unit{"TiB", static_cast<double>(kTi)}
         : most_kib >= kGi ? Unit{"GiB", static_cast<double>(kGi)}
         : most_kib >= kMi ? Unit{"MiB", static_cast<double>(kMi)}
                           : Unit{"KiB", 1.0};
}

// `kib` in `unit` with `decimals` digits after the point.
std::string amount(int64_t kib, const Unit& unit, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(kib) / unit.kib);
    return text;
}

// A value as the chart writes it: whole KiB, or one decimal of a larger unit.
std::string amount(int64_t kib, const Unit& unit) { return amount(kib, unit, unit.kib > 1 ? 1 : 0); }

// Ticks for an axis up to `most` (in the unit): steps of 1, 2 or 5 times a
// power of ten, about four of them, the last at or above `most`; whole
// steps at least for KiB.
struct Ticks {
    double step;
    int count;      // steps from 0 to the top
    int decimals;   // for the tick labels
};

Ticks ticks_for(double most, bool whole) {
    double raw = most > 0 ? most / 4 : 1;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw - 1e-12) {
            step = m * power;
            break;
        }
    if (whole && step < 1) step = 1;
    int count = std::max(1, static_cast<int>(std::ceil(most / step - 1e-9)));
    int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return {step, count, decimals};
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
    // One unit for every bar's figures, by the largest; a key's own limit
    // marked, and its refusals of the day on its bar.
    Unit unit = unit_for(static_cast<int64_t>(scale_kib));
    bool own_any = false;
    std::vector<std::string> values;
    for (const KeyLine& r : top) {
        bool own = r.limit_kib != daily_limit_kib;
        own_any |= own;
        std::string v = amount(r.kib, unit) + " " + unit.name;
        if (own)
            v += " of " + (r.limit_kib == kUnlimitedKib ? std::string("unlimited") : amount(r.limit_kib, unit) + " " + unit.name);
        v += " (" + percent_text(r.kib, r.limit_kib) + " %)" + (near_limit(r.kib, r.limit_kib) ? " *" : "") +
             (own ? " \xe2\x97\x86" : "") + (r.refused > 0 ? ", " + std::to_string(r.refused) + " refused" : "");
        value_w = std::max(value_w, text_px(v));
        values.push_back(v);
    }
    if (own_any) value_w = std::max(value_w, text_px("\xe2\x97\x86 a limit of the key's own ([LIMITS])"));
    int track_x = label_w + gap;
    int width = track_x + bar_w + gap + value_w + gap;
    int height = row_h * static_cast<int>(top.size()) + 30 + (own_any ? 20 : 0);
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
    int legend_y = row_h * static_cast<int>(top.size()) + 24;
    if (any_limit) {
        int limit_x = track_x + static_cast<int>(bar_w / over);
        out += "<line class=\"limit\" x1=\"" + px(limit_x) + "\" y1=\"0\" x2=\"" + px(limit_x) + "\" y2=\"" +
               px(legend_y - 20) + "\"/>";
        out += "<text x=\"" + px(track_x) + "\" y=\"" + px(legend_y) +
               "\">dashed line: the daily limit; * at or above 90 %</text>\n";
    } else {
        out += "<text x=\"" + px(track_x) + "\" y=\"" + px(legend_y) +
               "\">no positive limit: bars against the largest total</text>\n";
    }
    if (own_any)
        out += "<text x=\"" + px(track_x) + "\" y=\"" + px(legend_y + 20) +
               "\">\xe2\x97\x86 a limit of the key's own ([LIMITS])</text>\n";
    return out + "</svg>\n";
}

std::string daily_chart(const std::vector<DayRow>& days) {
    int64_t most = 0;
    for (const DayRow& r : days) most = std::max(most, r.total_kib);
    Unit unit = unit_for(most);
    Ticks ticks = ticks_for(static_cast<double>(most) / unit.kib, unit.kib == 1);
    double top_kib = ticks.step * ticks.count * unit.kib;   // the axis' top, in KiB
    const int chart_h = 200, col_w = 26;
    std::string top_label = amount(static_cast<int64_t>(top_kib), unit, ticks.decimals);
    int axis_w = text_px(top_label) + 12;
    int value_room = text_px(amount(most, unit)) + 8;   // values stand above their bars
    int top = value_room, bottom = top + chart_h;
    int width = std::max(axis_w + col_w * static_cast<int>(days.size()) + 10, text_px("MiB let through a day, all keys") + axis_w);
    int height = bottom + text_px("MM-DD") + 16 + 20;
    std::string out = "<svg id=\"daily-totals\" role=\"img\" aria-label=\"Daily totals\" width=\"" + px(width) +
                      "\" height=\"" + px(height) + "\">\n";
    out += "<line class=\"axis\" x1=\"" + px(axis_w) + "\" y1=\"" + px(top) + "\" x2=\"" + px(axis_w) + "\" y2=\"" +
           px(bottom) + "\"/><line class=\"axis\" x1=\"" + px(axis_w) + "\" y1=\"" + px(bottom) + "\" x2=\"" +
           px(width - 4) + "\" y2=\"" + px(bottom) + "\"/>\n";
    for (int i = 0; i <= ticks.count; ++i) {
        int y = bottom - static_cast<int>(static_cast<double>(i) / ticks.count * chart_h);
        char label[64];
        snprintf(label, sizeof label, "%.*f", ticks.decimals, i * ticks.step);
        out += "<text class=\"tick\" text-anchor=\"end\" x=\"" + px(axis_w - 4) + "\" y=\"" + px(y + 4) + "\">" +
               label + "</text><line class=\"grid\" x1=\"" + px(axis_w) + "\" y1=\"" + px(y) + "\" x2=\"" +
               px(width - 4) + "\" y2=\"" + px(y) + "\"/>\n";
    }
    for (size_t i = 0; i < days.size(); ++i) {
        const DayRow& r = days[days.size() - 1 - i];   // oldest on the left
        int x = axis_w + static_cast<int>(i) * col_w + 4;
        int bh = top_kib > 0 ? static_cast<int>(static_cast<double>(r.total_kib > 0 ? r.total_kib : 0) / top_kib * chart_h) : 0;
        out += "<rect class=\"bar\" x=\"" + px(x) + "\" y=\"" + px(bottom - bh) + "\" width=\"" + px(col_w - 8) +
               "\" height=\"" + px(bh) + "\"><title>" + format_day(r.day) + ": " + std::to_string(r.total_kib) +
               " KiB, " + std::to_string(r.keys) + " keys</title></rect>";
        if (r.total_kib > 0)   // a day without downloads is its bare axis
            out += "<text class=\"value\" transform=\"translate(" + px(x + 13) + "," + px(bottom - bh - 4) +
                   ") rotate(-90)\">" + amount(r.total_kib, unit) + "</text>";
        out += "<text transform=\"translate(" + px(x + 4) + "," + px(bottom + 8) + ") rotate(90)\">" +
               format_day(r.day).substr(5) + "</text>\n";
    }
    out += "<text x=\"" + px(axis_w) + "\" y=\"" + px(height - 4) + "\">" + unit.name +
           " let through a day, all keys</text>\n";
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
        ".limit{stroke:#b00;stroke-width:2;stroke-dasharray:6 3}.track{fill:none;stroke:#000}.axis{stroke:#000}"
        ".grid{stroke:#ddd}"
        "td,th{padding:2px 12px;text-align:right}</style>\n</head>\n<body>\n"
        "<h1>Downloads of " + date + "</h1>\n<p>Generated " + html_escape(info.generated) + " from " +
        html_escape(info.folder) + ". Daily limit " + std::to_string(info.limit_kib) + " KiB per key" +
        (info.limit_kib <= 0 ? " (no positive limit: every limited download is refused)" : "") +
        ". Bars show each key's KiB against its limit.</p>\n<p>" + std::to_string(top.size()) + " of " +
        std::to_string(info.keys_total) + " keys shown.</p>\n";
    if (!info.refusals_source.empty())
        out += "<p>Refusals, on the bars and in the table, are this server's alone: " +
               html_escape(info.refusals_source) + ".</p>\n";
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
    out += std::string("<table>\n<tr><th>Date</th><th>Keys</th><th>Total KiB</th><th>At limit</th><th>Refused") +
           (info.refusals_source.empty() ? "" : " (this server)") + "</th></tr>\n";
    for (const DayRow& r : days)
        out += "<tr><td>" + format_day(r.day) + "</td><td>" + std::to_string(r.keys) + "</td><td>" +
               std::to_string(r.total_kib) + "</td><td>" + std::to_string(r.at_limit) + "</td><td>" +
               refused_text(r.refused) + "</td></tr>\n";
    return out + "</table>\n</body>\n</html>\n";
}
