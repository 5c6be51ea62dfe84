// Text helpers shared by every stage: number reading and writing, letter-case
// comparison, and bounded joining of path texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What marks a text cut to fit: a log's field, a key too long to show whole.
constexpr char kCutMark[] = "...(cut)";

// Every path the gate forms holds at most 255 characters, counted as the
// file system counts them (UTF-16 units on Windows); its UTF-8 text takes at
// most four bytes a character, so the room in bytes is larger.
constexpr size_t kPathChars = 255;
constexpr size_t kPathRoom = 4 * kPathChars + 4;

// Room of an unsigned 32-bit number in decimal: "4294967295" and the terminator.
constexpr size_t kNumberRoom = 11;

// Reads a decimal number as every number of the gate is read: leading tab, LF,
// VT, FF, CR and space skipped; one optional '+' or '-' directly before the
// digits; digits accumulated modulo 2^32 up to the first non-digit, negated
// after '-'. Text without digits there reads as 0.
int32_t read_decimal(const char* text);

// The same lexical rules with 64 bits, for the windows' limits: the digits'
// magnitude is held at INT64_MAX instead of wrapping, and `*past` (when
// given) says whether it was.
int64_t read_decimal64(const char* text, bool* past = nullptr);

// The first byte at or after `p` that is `a`, `b`, `c` or `d`, or `end`
// when there is none. Sixteen bytes at a time where the processor has SSE2
// (every x86-64, both builds): a large settings file ([LIMITS], comments)
// is mostly this scan. Elsewhere a byte at a time.
inline const char* find_first_of4(const char* p, const char* end, char a, char b, char c, char d) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
        if (int bits = _mm_movemask_epi8(hits)) return p + __builtin_ctz(static_cast<unsigned>(bits));
    }
#endif
    while (p < end && *p != a && *p != b && *p != c && *p != d) ++p;
    return p;
}

// Upper-case hex digits; the value of a hex digit of either case, and of an
// upper-case one alone (the escapes the gate writes), -1 for any other byte.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline int upper_hex_value(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
inline int hex_value(char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 10 : upper_hex_value(c); }

// A byte as "\xNN" in `digits`: the views write kHexDigits, the day logs
// kLowerHexDigits, each as it always has.
inline void put_hex_escape(unsigned char c, const char* digits, char out[4]) {
    out[0] = '\\';
    out[1] = 'x';
    out[2] = digits[c >> 4];
    out[3] = digits[c & 15];
}

// A byte as "%XX", the escape of keys in file names and in the table.
inline void put_percent_escape(unsigned char c, char out[3]) {
    out[0] = '%';
    out[1] = kHexDigits[c >> 4];
    out[2] = kHexDigits[c & 15];
}

// The byte that the "%XX" at `p` (three bytes there) stands for, -1 when
// they are not such an escape.
inline int percent_escaped(const char* p) {
    int hi = upper_hex_value(p[1]), lo = upper_hex_value(p[2]);
    return p[0] == '%' && hi >= 0 && lo >= 0 ? hi * 16 + lo : -1;
}

// An ASCII letter in lower case; every other byte as it is.
inline unsigned char fold_case(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// True when the `a_len` bytes at `a` and the `b_len` at `b` are equal with
// ASCII letters compared without regard to case (inline: the walk of a large
// [LIMITS] compares every entry's name).
inline bool equals_nocase_n(const char* a, size_t a_len, const char* b, size_t b_len) {
    if (a_len != b_len) return false;
    for (size_t i = 0; i < a_len; ++i)
        if (fold_case(static_cast<unsigned char>(a[i])) != fold_case(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// True when `a` and `b` are equal with ASCII letters compared without regard
// to case; every other byte compares exactly.
bool equals_nocase(const char* a, const char* b);

// True for the bytes Windows refuses or reads specially in a file name:
// \ / : * ? " < > | and control bytes below 0x20. Any of them in a name taken
// from a request could make it name another file, folder or stream.
bool is_name_special(unsigned char c);

// Writes `value` in decimal, zero-padded to at least `min_digits` (at most 10),
// into `out`, which has room for kNumberRoom bytes.
void format_u32(uint32_t value, int min_digits, char* out);
// `value` in lower-case hex digits, at least `digits` of them, into `out` (9 bytes).
void format_hex(uint32_t value, int digits, char* out);
// `a` + `b`, held at the top (or bottom) of 64 bits instead of wrapping: a
// span whose totals pass them sums to the largest there is.
inline int64_t add_saturating(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// The same for 64 bits, into kWideNumberRoom bytes.
constexpr size_t kWideNumberRoom = 21;
void format_u64(uint64_t value, int min_digits, char* out);

// Concatenates `parts` into `out`. False when the whole text and its
// terminator would not fit in `room`: `out` is then empty, since a cut path
// could name another file while an empty one names none.
bool join_text(char* out, size_t room, std::initializer_list<const char*> parts);

// The length of UTF-8 text in UTF-16 units: one for each character, two for
// one past U+FFFF. Bytes that are not UTF-8 count at most two each.
size_t path_chars(const char* text);

// True when `text` has no more than kPathChars characters; a text of no
// more bytes than that is not counted at all.
bool path_fits(const char* text);

// join_text into `out` (kPathRoom) for a path the gate forms: false, with
// `out` empty, when it would pass kPathChars characters.
bool join_path(char* out, std::initializer_list<const char*> parts);
