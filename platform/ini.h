// INI text, read and written the way the Windows profile-string operations
// treat it, as portable code over whole-file reads and replacements.
//
// Reading: section and key names match without regard to ASCII case; blanks
// around names, around '=' and at both ends of a value are ignored; one pair of
// matching double or single quotes around a value is removed; a line whose
// first non-blank is ';' is a comment (no inline comments); a '[' line without
// a ']' is not a section header; only the first section of a name is searched,
// and the first matching key in it wins; a key line without '=' has no value;
// CR LF, LF and CR end lines alike.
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

// A whole INI file in memory: read once, looked up and updated from the same
// bytes. A missing or unreadable file holds no text.
struct IniFile {
    ReadResult read;
    size_t len;
    char text[kIniFileRoom];
};

void ini_load(const char* path, IniFile* file);

// The value of `key` in `section`, or `fallback`; cut to `room`.
void ini_get(const IniFile& file, const char* section, const char* key, const char* fallback,
             char* out, size_t room);

// Stores `value` under `key` in `section` of the loaded text and replaces the
// file whole. False when nothing was stored; never rewrites a file that could
// not be read whole.
bool ini_store(const char* path, const IniFile& file, const char* section, const char* key,
               const char* value);

// The profile-string read over a file: the value, or `fallback` when the file,
// the section or the key is missing or the file can't be read; cut to `room`.
void ini_read_file(const char* path, const char* section, const char* key,
                   const char* fallback, char* out, size_t room);

// The profile-string write over a file: reads it (a missing file is empty),
// sets the key and replaces the file whole. False when nothing was stored.
bool ini_write_file(const char* path, const char* section, const char* key,
                    const char* value);
