#include "stat/cells.h"

#include <charconv>
#include <cstdio>
#include <cstring>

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

Cell percent_cell(int64_t kib, int64_t limit_kib) {
    Cell c;
    int64_t tenths = percent_tenths(kib, limit_kib);
    if (tenths < 0 && (limit_kib <= 0 || limit_kib == kUnlimitedKib)) {
        c.text[c.len++] = '-';
        return c;
    }
    bool negative = tenths < 0 || (tenths == 0 && kib < 0);
    if (negative) c.text[c.len++] = '-';
    Cell whole = number_cell(tenths < 0 ? -(tenths / 10) : tenths / 10);
    memcpy(c.text + c.len, whole.text, whole.len);
    c.len += whole.len;
    c.text[c.len++] = '.';
    c.text[c.len++] = static_cast<char>('0' + (tenths < 0 ? -(tenths % 10) : tenths % 10));
    return c;
}

Cell mib_cell(int64_t kib) {
    Cell c;
    // kib / 1024 is exact in a double below 2^53: its hundredths rounded as
    // printf's "%.2f" rounds an exact value, half to even, in integers.
    constexpr int64_t kExact = int64_t{1} << 53;
    if (kib <= -kExact || kib >= kExact) {
        c.len = static_cast<size_t>(snprintf(c.text, sizeof c.text, "%.2f", static_cast<double>(kib) / 1024.0));
        return c;
    }
    uint64_t magnitude = static_cast<uint64_t>(kib < 0 ? -kib : kib);
    uint64_t hundredths = magnitude * 100 / 1024, rest = magnitude * 100 % 1024;
    if (rest > 512 || (rest == 512 && hundredths % 2 == 1)) ++hundredths;
    if (kib < 0) c.text[c.len++] = '-';
    Cell whole = number_cell(static_cast<int64_t>(hundredths / 100));
    memcpy(c.text + c.len, whole.text, whole.len);
    c.len += whole.len;
    c.text[c.len++] = '.';
    c.text[c.len++] = static_cast<char>('0' + hundredths % 100 / 10);
    c.text[c.len++] = static_cast<char>('0' + hundredths % 10);
    return c;
}

Cell number_cell(int64_t value) {
    Cell c;
    auto [end, ec] = std::to_chars(c.text, c.text + sizeof c.text, value);
    c.len = ec == std::errc() ? static_cast<size_t>(end - c.text) : 0;
    return c;
}

std::string percent_text(int64_t kib, int64_t limit_kib) {
    Cell c = percent_cell(kib, limit_kib);
    return std::string(c.text, c.len);
}

std::string mib_text(int64_t kib) {
    Cell c = mib_cell(kib);
    return std::string(c.text, c.len);
}

void put_left(std::string* out, const Cell& cell, size_t width) {
    if (cell.len < width) out->append(width - cell.len, ' ');
    out->append(cell.text, cell.len);
}

size_t printable_width(const char* key) {
    size_t width = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p)
        width += *p < 0x20 || *p == 0x7f ? 4 : (*p & 0xC0) != 0x80;
    return width;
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
    bool plain = true;
    for (unsigned char c : key) plain = plain && c >= 0x20 && c != 0x7f;
    if (plain) return key;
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
