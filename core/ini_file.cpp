#include "core/ini_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "core/utf16.h"
#include "platform/winops.h"

namespace {

bool starts_with(const char* bytes, size_t len, const char* mark, size_t mark_len) {
    return len >= mark_len && memcmp(bytes, mark, mark_len) == 0;
}

bool has_high_bytes(const char* bytes, size_t len) {
    size_t i = 0;   // many bytes at a time: settings may be large
#if defined(__SSE2__)
    for (; i + 32 <= len; i += 32) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
        if (_mm_movemask_epi8(_mm_or_si128(a, b))) return true;
    }
#endif
    for (uint64_t word; i + 8 <= len; i += 8) {
        memcpy(&word, bytes + i, 8);
        if (word & 0x8080808080808080ull) return true;
    }
    for (; i < len; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return true;
    return false;
}

// Reads the file's bytes into the fixed buffer, or the heap when larger.
ReadResult read_raw(const char* path, IniFile* file) {
    size_t len = 0;
    ReadResult r = os_read_file(path, file->fixed, sizeof file->fixed, &len);
    if (r == ReadResult::too_large) {
        // A byte of room past the size lets the file be read in one call.
        file->heap_raw = static_cast<char*>(malloc(len + 1));
        if (!file->heap_raw) return ReadResult::error;
        r = os_read_file(path, file->heap_raw, len + 1, &len);
        if (r == ReadResult::too_large) r = ReadResult::error;   // grew while read: try next run
        file->raw = file->heap_raw;
    } else {
        file->raw = file->fixed;
    }
    file->raw_len = r == ReadResult::ok ? len : 0;
    return r;
}

// Sets `text` from `raw` by the byte-order mark, or the code page.
bool decode(IniFile* file) {
    const char* raw = file->raw;
    size_t n = file->raw_len;
    bool le = starts_with(raw, n, "\xFF\xFE", 2), be = starts_with(raw, n, "\xFE\xFF", 2);
    if (le || be) {
        file->encoding = le ? TextEncoding::utf16le : TextEncoding::utf16be;
        file->heap_text = static_cast<char*>(malloc(n / 2 * 3 + 1));
        if (!file->heap_text) return false;
        file->len = utf16_to_utf8(raw + 2, n - 2, be, file->heap_text);
        file->text = file->heap_text;
        return true;
    }
    if (starts_with(raw, n, "\xEF\xBB\xBF", 3)) {
        file->encoding = TextEncoding::utf8_bom;
        file->raw += 3;
        file->raw_len -= 3;
    } else if (has_high_bytes(raw, n)) {
        size_t out_len = 0;
        // Null where there is no code page (POSIX): the bytes are the text.
        if (char* text = os_ansi_to_utf8(raw, n, &out_len)) {
            file->encoding = TextEncoding::ansi;
            file->heap_text = text;
            file->text = text;
            file->len = out_len;
            return true;
        }
    }
    file->text = file->raw;
    file->len = file->raw_len;
    return true;
}

// A buffer for a rewritten file: the fixed one when it is large enough.
char* output_room(size_t need, char* fixed, size_t fixed_room, char** heap) {
    if (need <= fixed_room) return fixed;
    *heap = static_cast<char*>(malloc(need));
    return *heap;
}

}  // namespace

IniFile::~IniFile() {
    free(heap_raw);
    free(heap_text);
}

void ini_load(const char* path, IniFile* file) {
    file->read = read_raw(path, file);
    if (file->read == ReadResult::ok && !decode(file)) file->read = ReadResult::error;
    if (file->read != ReadResult::ok) {
        file->raw = file->text = "";
        file->raw_len = file->len = 0;
    }
}

void ini_get(const IniFile& file, const char* section, const char* key, const char* fallback,
             char* out, size_t room) {
    if (!ini_find(file.text, file.len, section, key, out, room))
        ini_copy_value(fallback, strlen(fallback), out, room);
}

bool ini_store(const char* path, const char* temp_path, const IniFile& file, const char* section,
               const char* key, const char* value, bool flush) {
    if (path[0] == '\0') return false;                 // an empty path names no file
    if (file.read != ReadResult::ok && file.read != ReadResult::absent) return false;  // never rewrite what we could not read
    bool utf16 = file.encoding == TextEncoding::utf16le || file.encoding == TextEncoding::utf16be;
    // UTF-16 is edited as its UTF-8 text; every other form on its own bytes,
    // whose names and line ends are ASCII as they are.
    const char* source = utf16 ? file.text : file.raw;
    size_t source_len = utf16 ? file.len : file.raw_len;
    size_t mark = file.encoding == TextEncoding::utf8_bom ? 3 : 0;
    size_t need = mark + source_len + strlen(section) + strlen(key) + strlen(value) + 16;
    char fixed[kIniFileRoom];
    char* heap = nullptr;
    char* updated = output_room(need, fixed, sizeof fixed, &heap);
    size_t updated_len = 0;
    bool ok = updated && ini_set(source, source_len, section, key, value, updated + mark,
                                 need - mark, &updated_len);
    if (ok && mark) memcpy(updated, "\xEF\xBB\xBF", 3);
    updated_len += mark;
    char* wide = nullptr;
    if (ok && utf16) {
        bool be = file.encoding == TextEncoding::utf16be;
        wide = static_cast<char*>(malloc(2 * updated_len + 2));
        ok = wide != nullptr;
        if (ok) {
            memcpy(wide, be ? "\xFE\xFF" : "\xFF\xFE", 2);
            updated_len = 2 + utf8_to_utf16(updated, updated_len, be, wide + 2);
        }
    }
    ok = ok && os_replace_file(path, temp_path, wide ? wide : updated, updated_len, flush);
    free(wide);
    free(heap);
    return ok;
}

bool ini_write_file(const char* path, const char* temp_path, const char* section, const char* key,
                    const char* value) {
    IniFile file;
    ini_load(path, &file);
    return ini_store(path, temp_path, file, section, key, value, false);
}
