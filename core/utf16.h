// UTF-16 and UTF-8, for files saved as "Unicode" by Windows editors.
#pragma once

#include <cstddef>

// UTF-16 (little- or big-endian bytes) to UTF-8; an unpaired surrogate becomes
// U+FFFD and an odd last byte is dropped. `out` needs 3 bytes for every 2 in.
size_t utf16_to_utf8(const char* bytes, size_t len, bool big_endian, char* out);

// UTF-8 to UTF-16 bytes of the given order. `out` needs 2 bytes for every 1 in.
// Bytes that are not UTF-8 are taken as U+FFFD.
size_t utf8_to_utf16(const char* text, size_t len, bool big_endian, char* out);

// The bytes of the one UTF-8 character at `text` (of `n` bytes), 0 when the
// bytes there are not one (a stray or short sequence, an overlong form, a
// surrogate).
size_t utf8_char_length(const char* text, size_t n);
