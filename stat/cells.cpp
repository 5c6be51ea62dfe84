/*
 * Turns a key's usage counts and limits, held in KiB, into the figures and text of a report.
 * Shares are worked out as whole tenths of a percent, and that one result drives both the
 * near-limit tests and the printed percentage. Numbers are first built in fixed-size Cells, whose
 * text counts only up to len, and the string versions copy from those. Key names go through one
 * scanner that decides what must be escaped, so the measured width and the printed form agree.
 * KeyFacts::line gathers the facts about one key through lookups held in the object.
 */
#include "stat/cells.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/utf16.h"
#include "core/vocabulary.h"

// Share of the limit in tenths of a percent, cut toward zero: 512 of 2048 KiB gives 512000 / 2048
// = 250, or 25.0%. A result of -1 means there is no limit to measure against, but a negative kib
// can also give -1, so a caller that must tell them apart has to test the limit again, as
// percent_cell does.
int64_t percent_tenths(int64_t kib, int64_t limit_kib) {
    if (limit_kib <= 0 || limit_kib == kUnlimitedKib) return -1;
    // In 128 bits, so a total near the top of a BIGINT is a huge share,
    // never a product that wrapped; shares past 64 bits stop at their top.
    __int128 tenths = static_cast<__int128>(kib) * 1000 / limit_kib;
    return tenths > INT64_MAX ? INT64_MAX : tenths < INT64_MIN ? INT64_MIN : static_cast<int64_t>(tenths);
}

// True from 90.0% upward; 899 tenths is still false. An unlimited key gets -1 from percent_tenths
// and so is never near.
bool near_limit(int64_t kib, int64_t limit_kib) { return limit_kib > 0 && percent_tenths(kib, limit_kib) >= 900; }

// The tightest room among the overall limit and the limited windows. With 400 used of 1000 and a
// window at 4900 of 5000, the rooms are 600 and 100, so 100 is left.
int64_t left_kib(int64_t kib, int64_t limit_kib, const int64_t window_kib[kWindowCount],
                 const int64_t window_limit_kib[kWindowCount]) {
    // An exempt key is counted against nothing, its windows included.
    if (limit_kib == kUnlimitedKib) return kUnlimitedKib;
    // Usage past the limit counts as no room, never as a negative amount.
    auto room = [](int64_t limit, int64_t used) { return used >= limit ? int64_t{0} : limit - used; };
    int64_t left = room(limit_kib, kib);
    for (int w = 0; w < kWindowCount; ++w)
        if (window_limit_kib[w] != kUnlimitedKib) left = std::min(left, room(window_limit_kib[w], window_kib[w]));
    return left;
}

bool near_any_limit(int64_t kib, int64_t limit_kib, const int64_t window_kib[kWindowCount],
                    const int64_t window_limit_kib[kWindowCount]) {
    // Must come before the windows are looked at: an exempt key may still carry window figures
    // close to their limits.
    if (limit_kib == kUnlimitedKib) return false;
    bool near = near_limit(kib, limit_kib);
    for (int w = 0; w < kWindowCount; ++w) near |= near_limit(window_kib[w], window_limit_kib[w]);
    return near;
}

// Joins the set kinds with "+", in table order whatever order they were set in: day and store give
// "day+store", and an empty set gives an empty string.
std::string refusal_kinds_text(RefusalKinds kinds) {
    static const struct {
        RefusedBy by;
        const char* name;
    } kNames[] = {{RefusedBy::day, "day"}, {RefusedBy::week, "week"}, {RefusedBy::month, "month"}, {RefusedBy::store, "store"}};
    std::string out;
    for (const auto& k : kNames)
        if (kinds & kind_bit(k.by)) out += (out.empty() ? "" : "+") + std::string(k.name);
    return out;
}

std::string left_text(int64_t left) { return left == kUnlimitedKib ? "-" : std::to_string(left); }

// Each part starts with ", " so the result can follow other heading text directly; with no window
// shown it is empty.
std::string windows_heading(const ViewWindows& windows) {
    std::string out;
    for (Window w : {kWeek, kMonth}) {
        if (!windows.shown[w]) continue;
        out += std::string(", ") + window_adjective(w) + " limit ";
        out += windows.default_kib[w] == kUnlimitedKib ? std::string("per key only")
                                                       : std::to_string(windows.default_kib[w]) + " KiB";
    }
    return out;
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), which makes each character one
// column wide.
size_t display_width(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

Cell percent_cell(int64_t kib, int64_t limit_kib) {
    Cell c;
    int64_t tenths = percent_tenths(kib, limit_kib);
    // A negative share alone is not enough for the dash, since negative usage against a real limit
    // has a percentage to print.
    if (tenths < 0 && (limit_kib <= 0 || limit_kib == kUnlimitedKib)) {
        c.text[c.len++] = '-';
        return c;
    }
    // A small negative usage truncates to zero tenths, so the sign is taken from kib there: -1 of
    // 10000 KiB prints as "-0.0".
    bool negative = tenths < 0 || (tenths == 0 && kib < 0);
    if (negative) c.text[c.len++] = '-';
    // Divides before negating, because INT64_MIN itself has no positive counterpart in 64 bits.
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
    // Below 2^53 the product with 100 stays under 2^60, well inside 64 bits.
    uint64_t hundredths = magnitude * 100 / 1024, rest = magnitude * 100 % 1024;
    // A remainder of 512 is an exact tie and goes to the even neighbour: 128 KiB (0.125) stays
    // 0.12, while 384 KiB (0.375) goes from 37 to 38 and prints 0.38.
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
    // to_chars writes no terminating NUL, so readers must go by len; if the digits did not fit,
    // the cell is left empty.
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

namespace {

// The bytes of the character at `p` (of `n` left) and whether a terminal
// must be shown them escaped: a byte that is not UTF-8, a C0 or C1 control,
// or a control of the text's direction, which would reorder what follows.
size_t next_unit(const unsigned char* p, size_t n, bool* escaped) {
    size_t len = utf8_char_length(reinterpret_cast<const char*>(p), n);
    *escaped = true;
    // Steps over just the one bad byte, so scanning resumes at the next, which may start a valid
    // character.
    if (len == 0) return 1;
    if (len == 1) return *escaped = p[0] < 0x20 || p[0] == 0x7f, 1;
    // Four-byte characters all become 0x10000, which is enough because the ranges tested below end
    // at 0x2069.
    uint32_t cp = len == 2 ? (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu)
                : len == 3 ? (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu)
                           : 0x10000;
    *escaped = (cp >= 0x80 && cp < 0xA0) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
               (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
    return len;
}

}  // namespace

// Columns that printable would fill for the same key, without building the string; a change to the
// escaping in one must be made in both. It reads up to the first NUL.
size_t printable_width(const char* key) {
    size_t width = 0, n = strlen(key);
    const auto* p = reinterpret_cast<const unsigned char*>(key);
    for (size_t i = 0; i < n;) {
        if (p[i] >= 0x20 && p[i] < 0x7f) {   // the common key's every byte: one column, nothing to escape
            ++width, ++i;
            continue;
        }
        bool escaped = false;
        size_t len = next_unit(p + i, n - i, &escaped);
        // Each escaped byte takes the four columns of \xNN, so a two-byte C1 control takes eight.
        width += escaped ? 4 * len : 1;
        i += len;
    }
    return width;
}

// Pads by columns rather than bytes, so non-ASCII text still lines up. Text already wide enough is
// returned whole, which also keeps the unsigned subtraction from wrapping.
std::string pad_left(const std::string& s, size_t width) {
    size_t w = display_width(s);
    return w >= width ? s : std::string(width - w, ' ') + s;
}

std::string pad_right(const std::string& s, size_t width) {
    size_t w = display_width(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

// A key as a person reads it: every byte of a character a terminal would
// act on (next_unit) shown as \xNN.
std::string printable(const std::string& key) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    for (size_t i = 0; i < key.size();) {
        bool escaped = false;
        size_t len = next_unit(p + i, key.size() - i, &escaped);
        for (size_t j = 0; j < len; ++j) {
            if (!escaped) {
                out.push_back(static_cast<char>(p[i + j]));
                continue;
            }
            char esc[4];
            put_hex_escape(p[i + j], kHexDigits, esc);
            out.append(esc, sizeof esc);
        }
        i += len;
    }
    return out;
}

// A negative count prints as blank, distinct from a real "0".
std::string refused_text(int64_t refused) { return refused < 0 ? "" : std::to_string(refused); }

std::string limit_text(int64_t limit_kib) { return limit_kib == kUnlimitedKib ? "unlimited" : std::to_string(limit_kib); }

const char* window_adjective(Window w) { return window_names(w).adjective; }
const char* window_column(Window w) { return window_names(w).column; }
const char* window_noun(Window w) { return window_names(w).noun; }

KeyLine KeyFacts::line(const KeyRow& r) const {
    KeyLine out{r.key, r.kib, limit_of(r.key), refused_of(r.key)};
    // This lookup is optional and tested first; the ones for limit and refusals are called for
    // every key and must be set.
    if (refused_by_of) out.refused_by = refused_by_of(r.key);
    for (Window w : {kWeek, kMonth}) {
        // Windows that are not shown are never looked up, and their entries keep the values
        // KeyLine starts with.
        if (!windows.shown[w]) continue;
        out.window_kib[w] = window_kib_of(r.key, w);
        out.window_limit_kib[w] = window_limit_of(r.key, w);
    }
    return out;
}
