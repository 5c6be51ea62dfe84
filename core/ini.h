// INI text, read and written the way the Windows profile-string operations
// treat it: the one line reader and walk that the settings, [LIMITS], the
// statistics files and IpDailyStat's check all read through.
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
#include <cstdint>
#include <cstring>
#include "core/text.h"

// Finds `key` in `section` of `text`. True when it is there with a value, which
// is copied into `out` cut to `room` with its terminator; false leaves `out`
// untouched.
bool ini_find(const char* text, size_t len, const char* section, const char* key,
              char* out, size_t room);

// One key's value as ini_find_keys found it.
struct IniValue {
    const char* value;   // into the text; `has_value` false: the key's default applies
    size_t len;
    bool has_value;
    bool looked_up = false;
    int line = 0;        // the number (from 1) of the key's line; 0 when it is not there
};

// ini_find for `count` keys of one section in one walk, by the same rules:
// each key's first line in the first section of that name decides. Keys
// past the first kMostKeys are not looked up: they stay without a value.
constexpr size_t kMostKeys = 16;
void ini_find_keys(const char* text, size_t len, const char* section, const char* const* keys, size_t count,
                   IniValue* out);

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

// A walk over a text's lines, each split and parsed by the one rule of
// lines above: every reader of INI text steps through it.
struct IniCursor {
    const char* text;
    size_t len;
    size_t start;         // the line's first byte
    size_t content_end;   // the end of its content, before its line end
    size_t next;          // the next line's first byte
    IniLine line;         // the line, numbered from 1
};
inline IniCursor ini_cursor(const char* text, size_t len) { return IniCursor{text, len, 0, 0, 0, IniLine{}}; }
// Steps to the next line; false past the end of the text. ini_skip steps
// over it unparsed (`line` keeps the one before, with its number counted on),
// for a walk that knows the line can't matter to it.
bool ini_next(IniCursor* c);
bool ini_skip(IniCursor* c);
// The rule of sections, for a section line: whether it opens the first
// section named `name` (any case), `*seen` the walk's memory that one did.
bool ini_opens_first(const IniLine& line, const char* name, bool* seen);

// Where the first CR or LF at or after `p` is, `end` when there is none.
// It stops at the first line end of either kind, so a file of CR-only line
// ends costs no more than any other.
inline const char* ini_line_end(const char* p, const char* end) {
    return find_first_of4(p, end, '\n', '\r', '\n', '\r');
}

// Past the line end at `e` (CR LF, LF or CR, as ini_line_end found it).
inline const char* ini_past_line_end(const char* e, const char* end) {
    if (e < end && *e == '\r') ++e;
    if (e < end && *e == '\n') ++e;
    return e;
}
// The line that starts at `pos`, as the reader splits lines: its content
// ends at `*content_end`; returns where the next line starts (after CR LF,
// LF or CR).
inline size_t ini_split_line(const char* text, size_t len, size_t pos, size_t* content_end) {
    const char* e = ini_line_end(text + pos, text + len);
    *content_end = static_cast<size_t>(e - text);
    return static_cast<size_t>(ini_past_line_end(e, text + len) - text);
}


// True for the bytes the reader takes as blanks around names and values.
inline bool ini_is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

// Copies a value of `n` bytes into `out`, cut to `room` with its terminator,
// as the profile-string read cuts what does not fit.
void ini_copy_value(const char* text, size_t n, char* out, size_t room);
