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

// Whether `kib` would be written as zero in `unit`, though it is not.
bool shows_as_zero(int64_t kib, const Unit& unit) {
    return kib != 0 && std::fabs(static_cast<double>(kib) / unit.kib) < (unit.kib > 1 ? 0.05 : 0.5);
}

// `kib` in the page's unit: "0.4 MiB"; a figure too small for it in KiB,
// so that no figure but zero is written as zero.
std::string in_unit(int64_t kib, const Unit& unit) {
    if (shows_as_zero(kib, unit)) return std::to_string(kib) + " KiB";
    return amount(kib, unit) + " " + unit.name;
}

// What limits a key most: the limit it has used the largest share of (the
// day's, the week's or the month's), for its bar. None: no positive limit.
struct Tightest {
    const char* name;   // "" for the day's
    double share;       // of that limit, 0 to any
    bool limited;
};
Tightest tightest_of(const KeyLine& r) {
    Tightest t{"", 0.0, false};
    auto consider = [&t](const char* name, int64_t kib, int64_t limit) {
        if (limit <= 0 || limit == kUnlimitedKib) return;
        double share = static_cast<double>(kib) / static_cast<double>(limit);
        if (!t.limited || share > t.share) t = {name, share, true};
    };
    consider("", r.kib, r.limit_kib);
    for (Window w : {kWeek, kMonth}) consider(window_noun(w), r.window_kib[w], r.window_limit_kib[w]);
    return t;
}

// A window's cell: its KiB in the unit, and under it the share of the
// key's limit (named when it is the key's own).
std::string window_cell(int64_t kib, int64_t limit_kib, int64_t default_kib, const Unit& unit) {
    std::string share = limit_kib == kUnlimitedKib ? std::string("unlimited")
                                                   : percent_text(kib, limit_kib) + " %" +
                                                         (limit_kib == default_kib ? "" : " of " + in_unit(limit_kib, unit));
    return "<span class=\"nobreak\">" + in_unit(kib, unit) + "</span><br><span class=\"nobreak share\">" +
           html_escape(share) + "</span>";
}

// The windows of the top keys, when the settings give any, in the bars' unit.
std::string windows_table(const std::vector<KeyLine>& top, const ViewWindows& windows, const Unit& unit) {
    std::string out = "<table id=\"windows\" class=\"facts\">\n<tr><th>Key</th><th>Day</th>";
    for (Window w : {kWeek, kMonth})
        if (windows.shown[w]) out += std::string("<th>") + (w == kWeek ? "Week" : "Month") + "</th>";
    out += "<th>Left</th></tr>\n";
    for (const KeyLine& r : top) {
        int64_t left = r.left();
        out += "<tr><td data-label=\"Key\" class=\"name\">" + html_escape(printable(shortened(r.key, kLabelChars))) +
               "</td><td data-label=\"Day\">" + window_cell(r.kib, r.limit_kib, r.limit_kib, unit) + "</td>";
        for (Window w : {kWeek, kMonth})
            if (windows.shown[w])
                out += std::string("<td data-label=\"") + (w == kWeek ? "Week" : "Month") + "\">" +
                       window_cell(r.window_kib[w], r.window_limit_kib[w], windows.default_kib[w], unit) + "</td>";
        out += "<td data-label=\"Left\">" + (left == kUnlimitedKib ? std::string("-") : in_unit(left, unit)) +
               "</td></tr>\n";
    }
    return out + "</table>\n";
}

// The unit of every figure about the top keys, by the largest of them.
Unit keys_unit(const std::vector<KeyLine>& top) {
    int64_t most = 0;
    for (const KeyLine& r : top) {
        most = std::max(most, r.kib);
        for (int w = 0; w < kWindowCount; ++w) most = std::max(most, r.window_kib[w]);
    }
    return unit_for(most);
}

// The top keys as bars against their limit, one row each: the key, its
// track and its figures, which go under the track where the page is
// narrow. The track's end stands for the largest share shown.
std::string top_keys_bars(const std::vector<KeyLine>& top, int64_t daily_limit_kib, const Unit& unit) {
    int label_w = text_px("KEY");
    double scale_kib = 0;   // KiB at the right end of the track when limits don't scale it
    bool any_limit = false;
    double over = 1.0;
    for (const KeyLine& r : top) {
        label_w = std::max(label_w, text_px(printable(shortened(r.key, kLabelChars))));
        Tightest t = tightest_of(r);
        if (t.limited) {
            any_limit = true;
            over = std::max(over, t.share);
        }
        scale_kib = std::max(scale_kib, static_cast<double>(r.kib));
    }
    bool own_any = false;
    std::string rows;
    char share[32];
    for (const KeyLine& r : top) {
        bool own = r.limit_kib != daily_limit_kib;
        own_any |= own;
        int64_t left = r.left();
        std::string v = in_unit(r.kib, unit);
        if (own) v += " of " + (r.limit_kib == kUnlimitedKib ? std::string("unlimited") : in_unit(r.limit_kib, unit));
        v += " (" + percent_text(r.kib, r.limit_kib) + " %)" + (r.near() ? " *" : "") + (own ? " \xe2\x97\x86" : "") +
             (r.refused > 0 ? ", " + std::to_string(r.refused) + " refused" +
                                  (r.refused_by ? " (" + refusal_kinds_text(r.refused_by) + ")" : "")
                            : "") +
             (left == kUnlimitedKib ? "" : ", " + in_unit(left, unit) + " left");
        // Against the limit that holds the key most (the day's, or a
        // window's, named); with no positive limit, against the largest total.
        Tightest t = tightest_of(r);
        char used[32];
        snprintf(used, sizeof used, "%.1f", t.share * 100);
        if (t.limited && t.name[0]) v += "; the bar: " + std::string(used) + " % of the " + t.name + "'s limit";
        double frac = t.limited ? t.share / over : scale_kib > 0 ? static_cast<double>(r.kib) / scale_kib : 0.0;
        snprintf(share, sizeof share, "%.1f", std::max(0.0, std::min(1.0, frac)) * 100);
        rows += "<div class=\"row\"><span class=\"key\" title=\"" + html_escape(printable(r.key)) + "\">" +
                html_escape(printable(shortened(r.key, kLabelChars))) + "</span><span class=\"track\" title=\"" +
                (t.limited && t.name[0] ? std::string(used) + " % of the " + t.name + "'s limit"
                                        : std::to_string(r.kib) + " KiB of " + limit_text(r.limit_kib)) +
                "\"><span class=\"bar\" style=\"width:" +
                share + "%\"></span>";
        if (any_limit) {
            snprintf(share, sizeof share, "%.1f", 100 / over);
            rows += "<span class=\"limit\" style=\"left:" + std::string(share) + "%\"></span>";
        }
        rows += "</span><span class=\"value\">" + html_escape(v) + "</span></div>\n";
    }
    std::string out = "<div id=\"top-keys\" class=\"bars\" style=\"--key-width:" + px(label_w) + "px\">\n" + rows;
    out += std::string("<p class=\"legend\">") +
           (any_limit ? "Each bar against the limit the key has used most of (the day's unless it says); dashed line: "
                        "that limit; * at or above 90 % of a limit (the day's or a window's)"
                      : "No positive limit: bars against the largest total") +
           "</p>\n";
    if (own_any) out += "<p class=\"legend\">\xe2\x97\x86 a limit of the key's own ([LIMITS])</p>\n";
    return out + "</div>\n";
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
    // Drawn at its own size, and scaled down with its labels where the page
    // is narrower.
    std::string out = "<svg id=\"daily-totals\" role=\"img\" aria-label=\"Daily totals\" width=\"" + px(width) +
                      "\" height=\"" + px(height) + "\" viewBox=\"0 0 " + px(width) + " " + px(height) + "\">\n";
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
                   ") rotate(-90)\">" + (shows_as_zero(r.total_kib, unit) ? "&lt;0.1" : amount(r.total_kib, unit)) + "</text>";
        out += "<text transform=\"translate(" + px(x + 4) + "," + px(bottom + 8) + ") rotate(90)\">" +
               format_day(r.day).substr(5) + "</text>\n";
    }
    out += "<text x=\"" + px(axis_w) + "\" y=\"" + px(height - 4) + "\">" + unit.name +
           " let through a day, all keys</text>\n";
    return out + "</svg>\n";
}

// The daily totals for a narrow page, where the chart would shrink its
// labels below reading: a row a day, newest first, its bar against the
// largest day and its figure beside it, at the page's own size.
std::string daily_list(const std::vector<DayRow>& days) {
    int64_t most = 0;
    for (const DayRow& r : days) most = std::max(most, r.total_kib);
    Unit unit = unit_for(most);
    std::string out = "<div id=\"daily-list\">\n";
    char share[32];
    for (const DayRow& r : days) {
        double frac = most > 0 && r.total_kib > 0 ? static_cast<double>(r.total_kib) / static_cast<double>(most) : 0.0;
        snprintf(share, sizeof share, "%.1f", frac * 100);
        out += "<div class=\"day\"><span class=\"date\">" + format_day(r.day).substr(5) +
               "</span><span class=\"track\"><span class=\"bar\" style=\"width:" + share + "%\"></span></span>"
               "<span class=\"figure\">" + in_unit(r.total_kib, unit) + "</span></div>\n";
    }
    return out + "</div>\n";
}

}  // namespace

std::string html_page(const std::vector<KeyLine>& top, long day, const std::vector<DayRow>& days,
                      const PageInfo& info) {
    std::string date = format_day(day);
    // Laid out for a desktop and for a phone alike: the bars narrow and
    // their figures go under them, the daily chart scales down, and the
    // tables become a card a row, so nothing passes the right edge.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>IpDailyStat " + date + "</title>\n"
        "<style>body{font-family:sans-serif;font-size:13px;margin:24px;color:#000;background:#fff;overflow-wrap:anywhere}"
        "svg{display:block;max-width:100%;height:auto}svg text{font-size:13px;fill:#000}svg .bar{fill:#555}"
        ".axis{stroke:#000}.grid{stroke:#ddd}"
        ".bars{max-width:1000px}.row{display:flex;flex-wrap:wrap;align-items:center;column-gap:10px;row-gap:2px;margin:0 0 8px}"
        ".key{flex:0 0 var(--key-width);max-width:100%}"
        ".track{position:relative;flex:0 0 380px;max-width:100%;height:18px;border:1px solid #000;"
        "box-sizing:border-box}.track .bar{position:absolute;left:0;top:0;bottom:0;background:#555}"
        ".track .limit{position:absolute;top:-4px;bottom:-4px;border-left:2px dashed #b00}"
        ".value{flex:0 1 auto;min-width:0}.legend{margin:4px 0}"
        "td,th{padding:2px 12px;text-align:right;vertical-align:top}td.name{text-align:left}.nobreak{white-space:nowrap}.share{color:#444}"
        "#daily-list{display:none}.day{display:flex;align-items:center;column-gap:8px;margin:0 0 3px}"
        ".day .track{flex:1 1 auto;height:12px}.day .figure{flex:0 0 auto}"
        "@media (max-width:640px){body{margin:12px}.track{flex:1 1 100%}table.facts,.facts tbody,.facts tr,.facts td{display:block}"
        ".facts tr:first-child{display:none}.facts tr{border-top:1px solid #ccc;padding:4px 0}"
        ".facts td{text-align:left;padding:1px 0}.facts td::before{content:attr(data-label) \": \";font-weight:bold}"
        ".facts br{display:none}.facts .share::before{content:\" \"}.facts td:empty{display:none}"
        "#daily-totals{display:none}#daily-list{display:block}.days td,.days th{padding:2px 4px}}"
        "</style>\n</head>\n<body>\n"
        "<h1>Downloads of <span class=\"nobreak\">" + date + "</span></h1>\n<p>Generated " + html_escape(info.generated) + " from " +
        html_escape(info.folder) + ". Daily limit " + std::to_string(info.limit_kib) + " KiB per key" +
        (info.limit_kib <= 0 ? " (no positive limit: every limited download is refused)" : "") +
        windows_heading(info.windows) + ". Bars show each key's KiB against its limit.</p>\n<p>" +
        std::to_string(top.size()) + " of " + std::to_string(info.keys_total) + " keys shown.</p>\n";
    if (!info.refusals_source.empty())
        out += "<p>Refusals, on the bars and in the table, are this server's alone: " +
               html_escape(info.refusals_source) + ".</p>\n";
    Unit unit = keys_unit(top);
    out += top_keys_bars(top, info.limit_kib, unit);
    if (top.empty()) out += "<p>No downloads counted on this day.</p>\n";
    if (info.windows.any() && !top.empty()) {
        std::string spans;
        for (Window w : {kWeek, kMonth})
            if (info.windows.shown[w])
                spans += std::string(spans.empty() ? "" : " and ") + "the " + window_noun(w);
        out += "<h2>The top keys over " + spans + " of <span class=\"nobreak\">" + date + "</span></h2>\n" +
               windows_table(top, info.windows, unit);
    }
    out += "<h2>Daily totals, last " + std::to_string(days.size()) + " days</h2>\n";
    out += daily_chart(days) + daily_list(days);
    std::string refused_head = std::string("Refused") + (info.refusals_source.empty() ? "" : " (this server)");
    out += "<table class=\"days\">\n<tr><th>Date</th><th>Keys</th><th>Total KiB</th><th>At limit</th><th>" +
           refused_head + "</th></tr>\n";
    for (const DayRow& r : days)
        out += "<tr><td data-label=\"Date\">" + format_day(r.day) + "</td><td data-label=\"Keys\">" +
               std::to_string(r.keys) + "</td><td data-label=\"Total KiB\">" + std::to_string(r.total_kib) +
               "</td><td data-label=\"At limit\">" + std::to_string(r.at_limit) + "</td><td data-label=\"Refused\">" +
               refused_text(r.refused) + "</td></tr>\n";
    return out + "</table>\n</body>\n</html>\n";
}
