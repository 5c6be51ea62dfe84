#include "core/text.h"

#include <cstring>

namespace {

bool is_leading_blank(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// The blanks and the one sign before a number's digits, as every number of
// the gate is read: where its digits begin.
const char* digits_of(const char* text, bool* negative) {
    while (is_leading_blank(*text)) ++text;
    *negative = *text == '-';
    return *text == '-' || *text == '+' ? text + 1 : text;
}

}  // namespace



int32_t read_decimal(const char* text) {
    bool negative = false;
    text = digits_of(text, &negative);
    uint32_t total = 0;
    while (*text >= '0' && *text <= '9') total = total * 10u + static_cast<uint32_t>(*text++ - '0');
    if (negative) total = 0u - total;
    return static_cast<int32_t>(total);
}

int64_t read_decimal64(const char* text, bool* past) {
    bool negative = false, held = false;
    text = digits_of(text, &negative);
    int64_t total = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        int digit = *text - '0';
        if (held || total > (INT64_MAX - digit) / 10) {
            held = true;
            total = INT64_MAX;
            continue;
        }
        total = total * 10 + digit;
    }
    if (past) *past = held;
    return negative ? -total : total;
}

bool equals_nocase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = fold_case(static_cast<unsigned char>(*a));
        unsigned char y = fold_case(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

bool is_name_special(unsigned char c) {
    switch (c) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return c < 0x20;
    }
}

void format_u32(uint32_t value, int min_digits, char* out) { format_u64(value, min_digits, out); }

void format_u64(uint64_t value, int min_digits, char* out) {
    char digits[kWideNumberRoom - 1];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    while (n < min_digits && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

bool join_text(char* out, size_t room, std::initializer_list<const char*> parts) {
    size_t len = 0;
    for (const char* part : parts) {
        size_t n = strlen(part);
        if (room == 0 || n >= room - len) {
            if (room != 0) out[0] = '\0';
            return false;
        }
        memcpy(out + len, part, n);
        len += n;
    }
    if (room == 0) return false;
    out[len] = '\0';
    return true;
}

size_t path_chars(const char* text) {
    size_t units = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if ((*p & 0xC0) != 0x80) ++units;   // a character starts here
        if (*p >= 0xF0) ++units;            // four bytes: a surrogate pair
    }
    return units;
}

bool path_fits(const char* text) { return strlen(text) <= kPathChars || path_chars(text) <= kPathChars; }

bool join_path(char* out, std::initializer_list<const char*> parts) {
    if (!join_text(out, kPathRoom, parts)) return false;
    if (path_fits(out)) return true;
    out[0] = '\0';
    return false;
}

void format_hex(uint32_t value, int digits, char* out) {
    int n = 0;
    char rev[8];
    do {
        rev[n++] = kLowerHexDigits[value & 15];
        value >>= 4;
    } while (value != 0 && n < 8);
    while (n < digits) rev[n++] = '0';
    for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    out[n] = '\0';
}
