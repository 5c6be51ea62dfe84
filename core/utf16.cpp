#include "core/utf16.h"

#include <cstdint>

namespace {

unsigned unit_at(const unsigned char* p, bool big_endian) {
    return big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

void put_unit(char* out, unsigned unit, bool big_endian) {
    out[big_endian ? 0 : 1] = static_cast<char>(unit >> 8);
    out[big_endian ? 1 : 0] = static_cast<char>(unit & 0xFF);
}

size_t put_utf8(uint32_t cp, char* out) {
    if (cp < 0x80) { out[0] = static_cast<char>(cp); return 1; }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | cp >> 6);
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | cp >> 12);
        out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | cp >> 18);
    out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The code point of the UTF-8 sequence at `p` (at most `n` bytes), its
// length in `*used`; U+FFFD for a byte that does not start a valid one.
uint32_t next_code_point(const unsigned char* p, size_t n, size_t* used) {
    *used = 1;
    if (p[0] < 0x80) return p[0];
    size_t extra = p[0] >= 0xF0 && p[0] < 0xF5 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC2 ? 1 : 0;
    if (p[0] >= 0xF5 || extra == 0 || extra >= n) return 0xFFFD;
    uint32_t cp = p[0] & (0x3F >> extra);
    for (size_t i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0xFFFD;
    *used = extra + 1;
    return cp;
}

}  // namespace

size_t utf16_to_utf8(const char* bytes, size_t len, bool big_endian, char* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t units = len / 2, o = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = unit_at(p + 2 * i, big_endian);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
            uint32_t low = unit_at(p + 2 * (i + 1), big_endian);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        o += put_utf8(cp, out + o);
    }
    return o;
}

size_t utf8_to_utf16(const char* text, size_t len, bool big_endian, char* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        size_t used = 1;
        uint32_t cp = next_code_point(p + i, len - i, &used);
        i += used;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_unit(out + o, 0xD800 + (cp >> 10), big_endian);
            put_unit(out + o + 2, 0xDC00 + (cp & 0x3FF), big_endian);
            o += 4;
        } else {
            put_unit(out + o, cp, big_endian);
            o += 2;
        }
    }
    return o;
}

size_t utf8_char_length(const char* text, size_t n) {
    if (n == 0) return 0;
    size_t used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t cp = next_code_point(p, n, &used);
    // U+FFFD written out is a character; one read from a broken sequence is not.
    bool written = used == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD;
    return cp == 0xFFFD && !written ? 0 : used;
}
