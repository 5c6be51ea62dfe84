// INI text, read and written the way the Windows profile-string operations
// treat it, as portable code over whole-file reads and replacements.
//
// Reading: section and key names match without regard to ASCII case; blanks
// around names, around '=' and at both ends of a value are ignored; one pair of
// matching double or single quotes around a value is removed; a line whose
// first non-blank is ';' is a comment (no inline comments); a '[' line without
// a ']' is not a section header; only the first section of a name is searched,
// and the first matching key in it wins; a key line without '=' has no value;
// CR LF, LF and CR end lines alike; Ctrl-Z (0x1A, which old editors append)
// is a blank like space and tab.
//
// Writing keeps every other byte of the text, rewrites the line of the first
// matching key of the first matching section as KEY=value (its line end kept),
// or adds the key after the last non-blank line of that section, or adds the
// section at the end of the text; what it adds ends in CR LF.
#pragma once

#include <cstddef>

#include "platform/winops.h"

// Finds `key` in `section` of `text`. True when it is there with a value, which
// is copied into `out` cut to `room` with its terminator; false leaves `out`
// untouched.
bool ini_find(const char* text, size_t len, const char* section, const char* key,
              char* out, size_t room);

// Writes into `out` the text with `key` set to `value` in `section`. False when
// the result would not fit in `room`, or when a name or the value holds a line
// end, which would make it another line.
bool ini_set(const char* text, size_t len, const char* section, const char* key,
             const char* value, char* out, size_t room, size_t* out_len);

// One line of INI text as the reader sees it, for a check of the file: its
// number (from 1), what it is, and its name and value (trimmed, one pair of
// quotes removed) where it has them.
enum class IniLineKind { blank, comment, section, key };
struct IniLine {
    IniLineKind kind;
    int number;
    const char* name;
    size_t name_len;
    const char* value;
    size_t value_len;
    bool has_value;   // a key line with '='
};
// Only section and key lines are visited; `visit` returns false to stop.
using VisitIniLine = bool (*)(const IniLine& line, void* context);
void ini_each_line(const char* text, size_t len, VisitIniLine visit, void* context);

// The line that starts at offset `pos` (its `number` left 0); returns the
// offset of the next line.
size_t ini_line_at(const char* text, size_t len, size_t pos, IniLine* out);

// The offset of the line after the one at `pos` (after CR LF, LF or CR).
size_t ini_next_line(const char* text, size_t len, size_t pos);

// True for the bytes the reader takes as blanks around names and values.
bool ini_is_blank(char c);

// How a file's text is stored. Lookups always see UTF-8; a rewrite keeps the
// file's own form.
enum class TextEncoding {
    bytes,      // no byte-order mark: taken as it is (POSIX, or ASCII text)
    utf8_bom,   // UTF-8 after EF BB BF, which the reader skips
    utf16le,    // FF FE and UTF-16 little-endian
    utf16be,    // FE FF and UTF-16 big-endian
    ansi,       // no mark, bytes past ASCII: the Windows code page
};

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

// One key of a read of several from one file.
struct ProfileKey {
    const char* key;
    const char* fallback;
    char* out;
    size_t room;
};

// The profile-string read of `count` keys of `section` from one read of the
// file at `path`: each gets its value in the first section of that name, or
// its `fallback` when the file, the section or the key is missing or the file
// can't be read; cut to its `room` with the terminator.
void ini_read_keys(const char* path, const char* section, const ProfileKey* keys, size_t count);

// ini_read_keys for one key.
void ini_read_file(const char* path, const char* section, const char* key,
                   const char* fallback, char* out, size_t room);

// The profile-string write over a file: reads it (a missing file is empty),
// sets the key and replaces the file whole through `temp_path`. False when
// nothing was stored.
bool ini_write_file(const char* path, const char* temp_path, const char* section, const char* key,
                    const char* value);

// UTF-16 (little- or big-endian bytes) to UTF-8; an unpaired surrogate becomes
// U+FFFD and an odd last byte is dropped. `out` needs 3 bytes for every 2 in.
size_t utf16_to_utf8(const char* bytes, size_t len, bool big_endian, char* out);

// UTF-8 to UTF-16 bytes of the given order. `out` needs 2 bytes for every 1 in.
// Bytes that are not UTF-8 are taken as U+FFFD.
size_t utf8_to_utf16(const char* text, size_t len, bool big_endian, char* out);
