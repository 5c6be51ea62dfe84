// INI files whole: read once in any size and encoding, looked up, and
// replaced whole in their own encoding.
#pragma once

#include <cstddef>

#include "core/ini.h"
#include "platform/winops.h"

// How a file's text is stored. Lookups always see UTF-8; a rewrite keeps the
// file's own form.
enum class TextEncoding {
    bytes,      // no byte-order mark: taken as it is (POSIX, or ASCII text)
    utf8_bom,   // UTF-8 after EF BB BF, which the reader skips
    utf16le,    // FF FE and UTF-16 little-endian
    utf16be,    // FE FF and UTF-16 big-endian
    ansi,       // no mark, bytes past ASCII: the Windows code page
};

// Files up to this size are read into a fixed buffer; larger ones into one
// taken from the heap for the run.
constexpr size_t kIniFileRoom = 64 * 1024;

// A whole INI file in memory: read once, looked up and updated from the same
// bytes. A missing or unreadable file holds no text. Small files stay in the
// fixed buffer; a larger one, or one that needs converting, takes the heap
// until the IniFile goes.
struct IniFile {
    ReadResult read = ReadResult::absent;
    TextEncoding encoding = TextEncoding::bytes;
    const char* raw = "";     // the file's bytes after any byte-order mark
    size_t raw_len = 0;
    const char* text = "";    // the same as UTF-8
    size_t len = 0;
    char* heap_raw = nullptr;
    char* heap_text = nullptr;
    char fixed[kIniFileRoom];

    IniFile() = default;
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;
    ~IniFile();
};

// Reads the file at `path` whole, of any size, and decodes it (see
// TextEncoding). `read` is `error` when it can't be read or decoded.
void ini_load(const char* path, IniFile* file);

// The value of `key` in `section`, or `fallback`; cut to `room`.
void ini_get(const IniFile& file, const char* section, const char* key, const char* fallback,
             char* out, size_t room);

// Stores `value` under `key` in `section` of the loaded text and replaces the
// file whole through `temp_path` (os_replace_file), in the file's own
// encoding, every other line kept. False when nothing was stored; never
// rewrites a file that could not be read whole.
bool ini_store(const char* path, const char* temp_path, const IniFile& file, const char* section,
               const char* key, const char* value, bool flush);

// The profile-string write over a file: reads it (a missing file is empty),
// sets the key and replaces the file whole through `temp_path`. False when
// nothing was stored.
bool ini_write_file(const char* path, const char* temp_path, const char* section, const char* key,
                    const char* value);
