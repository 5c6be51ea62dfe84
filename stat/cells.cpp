#include "stat/cells.h"

#include <cstdio>

int64_t percent_tenths(int64_t kib, int64_t limit_kib) {
    if (limit_kib <= 0 || limit_kib == kUnlimitedKib) return -1;
    return kib * 1000 / limit_kib;
}

bool near_limit(int64_t kib, int64_t limit_kib) { return limit_kib > 0 && percent_tenths(kib, limit_kib) >= 900; }

size_t display_width(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

std::string percent_text(int64_t kib, int64_t limit_kib) {
    int64_t tenths = percent_tenths(kib, limit_kib);
    if (tenths < 0 && (limit_kib <= 0 || limit_kib == kUnlimitedKib)) return "-";
    bool negative = tenths < 0 || (tenths == 0 && kib < 0);
    int64_t magnitude = tenths < 0 ? -tenths : tenths;
    return (negative ? "-" : "") + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
}

std::string mib_text(int64_t kib) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", static_cast<double>(kib) / 1024.0);
    return text;
}

std::string pad_left(const std::string& s, size_t width) {
    size_t w = display_width(s);
    return w >= width ? s : std::string(width - w, ' ') + s;
}

std::string pad_right(const std::string& s, size_t width) {
    size_t w = display_width(s);
    return w >= width ? s : s + std::string(width - w, ' ');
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


std::string refused_text(int64_t refused) { return refused < 0 ? "" : std::to_string(refused); }

std::string limit_text(int64_t limit_kib) { return limit_kib == kUnlimitedKib ? "unlimited" : std::to_string(limit_kib); }
