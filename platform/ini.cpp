/*
 * Reads INI files whole into memory, looks keys up in them and rewrites one key at a time. A load
 * takes the raw bytes, settles the encoding and leaves a UTF-8 or plain byte text; lookups then
 * scan that text line by line from its start, with no index kept. A store edits the copy that was
 * loaded, not the file as it is by then, so callers that race must hold a lock from the load to
 * the store. The encoding found at the load decides how the new content is written back.
 */
#include "platform/ini.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/winops.h"

namespace {

// A line that is none of the first three counts as a key, even one without '='.
enum class LineKind { blank, comment, section, key };

// One line of INI text, its names and value located without copying.
struct ParsedLine {
    LineKind kind;
    // Names and values point into the scanned text without a terminator, so they last only as long
    // as that text; they stay null where the line has none.
    const char* name;
    size_t name_len;
    const char* value;
    size_t value_len;
    // Tells a bare `key` line (false) from `key=` with an empty value (true).
    bool has_value;
};

// Ctrl-Z, the old DOS end-of-file mark, counts as blank, so one left at a file's end makes no key
// line. CR and LF are not here: split_line has already cut them off.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

inline void trim(const char** begin, const char** end) {
    while (*begin < *end && is_blank(**begin)) ++*begin;
    while (*end > *begin && is_blank((*end)[-1])) --*end;
}

// Finds the line that starts at `pos`: its content ends at `*content_end`,
// the next line starts at `*next` (after CR LF, LF or CR).
// The library's search does the byte scan: a large file ([LIMITS], comments)
// is mostly this. Within a window, so a file of CR-only line ends is not
// searched to its end on every line.
void split_line(const char* text, size_t len, size_t pos, size_t* content_end, size_t* next) {
    const size_t kWindow = 512;
    const char* start = text + pos;
    size_t window = len - pos < kWindow ? len - pos : kWindow;
    const char* lf = static_cast<const char*>(memchr(start, '\n', window));
    // The CR is looked for only before the LF found. In "a=1\r\nb=2" from 0 the LF is at 4 and the
    // CR at 3, so the content ends at 3 and the next line starts at 5.
    const char* end = lf ? lf : start + window;
    const char* cr = static_cast<const char*>(memchr(start, '\r', static_cast<size_t>(end - start)));
    size_t i = static_cast<size_t>((cr ? cr : end) - text);
    if (!lf && !cr)
        while (i < len && text[i] != '\r' && text[i] != '\n') ++i;   // a line past the window
    *content_end = i;
    // Tested against the text's length, not the window's, so a CR LF pair that straddles the
    // window's edge is still one line end. At least one byte is passed whenever `pos` is before
    // the end, which keeps the callers' loops moving.
    if (i < len && text[i] == '\r') ++i;
    if (i < len && text[i] == '\n') ++i;
    *next = i;
}

ParsedLine parse_line(const char* begin, const char* end) {
    ParsedLine line{};
    trim(&begin, &end);
    if (begin == end) { line.kind = LineKind::blank; return line; }
    if (*begin == ';') { line.kind = LineKind::comment; return line; }
    if (*begin == '[') {
        // Backs up to the last ']', so `[a]b] x` names the section `a]b` and the rest is ignored.
        // With no ']' it falls back to `begin`, and the line is read as a key.
        const char* close = end;
        while (close > begin && close[-1] != ']') --close;
        if (close > begin + 1) {
            const char* name = begin + 1;
            const char* name_end = close - 1;
            trim(&name, &name_end);
            line.kind = LineKind::section;
            line.name = name;
            line.name_len = static_cast<size_t>(name_end - name);
            return line;
        }
    }
    line.kind = LineKind::key;
    // The first '=' divides the line: `a=b=c` gives the value `b=c`. A ';' after it is part of the
    // value, not a comment.
    const char* eq = static_cast<const char*>(memchr(begin, '=', static_cast<size_t>(end - begin)));
    const char* name_end = eq ? eq : end;
    const char* name = begin;
    trim(&name, &name_end);
    line.name = name;
    line.name_len = static_cast<size_t>(name_end - name);
    if (!eq) return line;
    const char* value = eq + 1;
    const char* value_end = end;
    trim(&value, &value_end);
    size_t n = static_cast<size_t>(value_end - value);
    // One pair of matching quotes is taken off after the trim, so blanks inside them survive. The
    // length test keeps a lone quote from being counted as both ends.
    if (n >= 2 && (*value == '"' || *value == '\'') && value_end[-1] == *value) {
        ++value;
        --value_end;
    }
    line.value = value;
    line.value_len = static_cast<size_t>(value_end - value);
    line.has_value = true;
    return line;
}

// Ignores case for ASCII letters only; other bytes must be equal. The lengths are compared first,
// so a mere prefix does not match.
bool name_matches(const ParsedLine& line, const char* want) {
    size_t n = strlen(want);
    if (line.name_len != n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(line.name[i]);
        unsigned char b = static_cast<unsigned char>(want[i]);
        if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

// Where `key` stands in the first `section` of a text, and where a new key
// of that section would go.
struct KeyPlace {
    // The key's offsets mean something only with `key_found`, and `insert_at` only with
    // `section_found`.
    bool section_found;
    bool key_found;
    size_t key_line_start;
    size_t key_name_end;     // offset just past the key's name
    size_t key_content_end;  // offset of the key line's line end
    size_t insert_at;        // offset just past the section's last non-blank line
};

KeyPlace locate_key(const char* text, size_t len, const char* section, const char* key) {
    KeyPlace place{};
    size_t pos = 0;
    while (pos < len) {
        size_t content_end, next;
        split_line(text, len, pos, &content_end, &next);
        ParsedLine line = parse_line(text + pos, text + content_end);
        if (line.kind == LineKind::section) {
            // The next header ends the search, even one that repeats the name: keys in a second
            // section of that name are neither read nor changed.
            if (place.section_found) break;
            if (name_matches(line, section)) {
                place.section_found = true;
                place.insert_at = next;
            }
        } else if (place.section_found && line.kind != LineKind::blank) {
            // Comments and keys move the insertion point on, blank lines do not, so a new key
            // lands before the gap that parts two sections. In "[A]\r\nx=1\r\n\r\n[B]" it stays at
            // 10, right after x=1.
            place.insert_at = next;
            if (line.kind == LineKind::key && name_matches(line, key)) {
                place.key_found = true;
                place.key_line_start = pos;
                // The name points into `text`, so the difference is its offset there.
                place.key_name_end = static_cast<size_t>(line.name + line.name_len - text);
                place.key_content_end = content_end;
                return place;
            }
        }
        pos = next;
    }
    return place;
}

// An output text of fixed room; once something does not fit it stays failed.
struct Out {
    char* buf;
    size_t room;
    size_t len;
    bool ok;
};

void put(Out* out, const char* bytes, size_t n) {
    // `len` never passes `room`, so the subtraction can't wrap, as `len + n` might.
    if (!out->ok || n > out->room - out->len) { out->ok = false; return; }
    memcpy(out->buf + out->len, bytes, n);
    out->len += n;
}

void put_text(Out* out, const char* text) { put(out, text, strlen(text)); }

// New lines end in CR LF whatever the rest of the file uses.
void put_entry(Out* out, const char* key, const char* value) {
    put_text(out, key);
    put_text(out, "=");
    put_text(out, value);
    put_text(out, "\r\n");
}

bool ends_line(const char* text, size_t len) {
    // An empty text counts as ended, so a new file does not begin with an empty line.
    return len == 0 || text[len - 1] == '\n' || text[len - 1] == '\r';
}

bool holds_line_end(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

void copy_cut(const char* text, size_t n, char* out, size_t room) {
    // Without this, `room - 1` would wrap for a room of 0. Otherwise a long text is cut and still
    // terminated: "hello" in a room of 4 becomes "hel".
    if (room == 0) return;
    if (n > room - 1) n = room - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

// False leaves `out` untouched, for a missing key and for a key without '='. An empty value is
// found, and copied as "".
bool ini_find(const char* text, size_t len, const char* section, const char* key,
              char* out, size_t room) {
    KeyPlace place = locate_key(text, len, section, key);
    if (!place.key_found) return false;
    ParsedLine line = parse_line(text + place.key_line_start, text + place.key_content_end);
    if (!line.has_value) return false;
    copy_cut(line.value, line.value_len, out, room);
    return true;
}

// `pos` must not be past `len`, as the room left is computed unsigned. The line's number is not
// set here; ini_each_line counts it.
size_t ini_line_at(const char* text, size_t len, size_t pos, IniLine* out) {
    size_t content_end, next;
    split_line(text, len, pos, &content_end, &next);
    ParsedLine parsed = parse_line(text + pos, text + content_end);
    *out = IniLine{};
    out->kind = parsed.kind == LineKind::blank     ? IniLineKind::blank
                : parsed.kind == LineKind::comment ? IniLineKind::comment
                : parsed.kind == LineKind::section ? IniLineKind::section
                                                   : IniLineKind::key;
    out->name = parsed.name;
    out->name_len = parsed.name_len;
    out->value = parsed.value;
    out->value_len = parsed.value_len;
    out->has_value = parsed.has_value;
    return next;
}

size_t ini_next_line(const char* text, size_t len, size_t pos) {
    size_t content_end, next;
    split_line(text, len, pos, &content_end, &next);
    return next;
}

bool ini_is_blank(char c) { return is_blank(c); }

void ini_each_line(const char* text, size_t len, VisitIniLine visit, void* context) {
    int number = 0;
    for (size_t pos = 0; pos < len;) {
        IniLine line;
        pos = ini_line_at(text, len, pos, &line);
        // Counted before the skip below, so numbers match the file's own lines from 1: a key after
        // a comment and a blank line is number 3.
        line.number = ++number;
        if (line.kind == IniLineKind::blank || line.kind == IniLineKind::comment) continue;   // nothing to see
        if (!visit(line, context)) return;
    }
}

bool ini_set(const char* text, size_t len, const char* section, const char* key,
             const char* value, char* out, size_t room, size_t* out_len) {
    // A line end in any of them would split the entry and could start another key or section.
    // `*out_len` is not set on this return.
    if (holds_line_end(section) || holds_line_end(key) || holds_line_end(value)) return false;
    KeyPlace place = locate_key(text, len, section, key);
    Out o{out, room, 0, true};
    if (place.key_found) {
        // Only the bytes from the name's end to the line's end are replaced: with the value 7, "dl
        // = 5\r\n" keeps its first 2 bytes and its CR LF and becomes "dl=7\r\n". Old blanks and
        // quotes around the value go.
        put(&o, text, place.key_name_end);
        put_text(&o, "=");
        put_text(&o, value);
        put(&o, text + place.key_content_end, len - place.key_content_end);
    } else if (place.section_found) {
        put(&o, text, place.insert_at);
        // The section's last line may be the text's last and lack a line end; the new key would
        // otherwise run on from it.
        if (!ends_line(text, place.insert_at)) put_text(&o, "\r\n");
        put_entry(&o, key, value);
        put(&o, text + place.insert_at, len - place.insert_at);
    } else {
        put(&o, text, len);
        if (!ends_line(text, len)) put_text(&o, "\r\n");
        put_text(&o, "[");
        put_text(&o, section);
        put_text(&o, "]\r\n");
        put_entry(&o, key, value);
    }
    *out_len = o.len;
    // False when the room ran out; `out` then holds only a part and must not be used.
    return o.ok;
}

namespace {

bool starts_with(const char* bytes, size_t len, const char* mark, size_t mark_len) {
    return len >= mark_len && memcmp(bytes, mark, mark_len) == 0;
}

bool has_high_bytes(const char* bytes, size_t len) {
    size_t i = 0;
    for (uint64_t word; i + 8 <= len; i += 8) {   // eight at a time: settings may be large
        memcpy(&word, bytes + i, 8);
        // The mask tests the top bit of all eight bytes at once, so the machine's byte order does
        // not matter. Of 20 bytes, two words cover 16 and the loop below the last 4.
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
        // After `too_large`, `len` is taken as the size the file needs.
        file->heap_raw = static_cast<char*>(malloc(len));
        if (!file->heap_raw) return ReadResult::error;
        size_t size = len;
        r = os_read_file(path, file->heap_raw, size, &len);
        if (r == ReadResult::too_large) r = ReadResult::error;   // grew while read: try next run
        file->raw = file->heap_raw;
    } else {
        // `raw` now points into the object itself, so an IniFile can't be copied byte for byte and
        // stay valid.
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
        // A 2-byte unit becomes at most 3 bytes of UTF-8, and a surrogate pair 4 for its two
        // units. A 10-byte file has 4 units after the mark, at most 12 bytes, and gets 16.
        file->heap_text = static_cast<char*>(malloc(n / 2 * 3 + 1));
        if (!file->heap_text) return false;
        file->len = utf16_to_utf8(raw + 2, n - 2, be, file->heap_text);
        file->text = file->heap_text;
        return true;
    }
    if (starts_with(raw, n, "\xEF\xBB\xBF", 3)) {
        file->encoding = TextEncoding::utf8_bom;
        // Moves past the mark, so edits see only the text; ini_store puts the mark back.
        // `heap_raw` keeps the start of the block for free().
        file->raw += 3;
        file->raw_len -= 3;
    } else if (has_high_bytes(raw, n)) {
        size_t out_len = 0;
        // Null where there is no code page (POSIX): the bytes are the text.
        if (char* text = os_ansi_to_utf8(raw, n, &out_len)) {
            // `text` is a converted copy, while `raw` keeps the file's own bytes for ini_store to
            // edit, so a rewrite does not change the encoding.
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
    // `*heap` stays null here, so the caller can free it in either case.
    if (need <= fixed_room) return fixed;
    *heap = static_cast<char*>(malloc(need));
    return *heap;
}

}  // namespace

IniFile::~IniFile() {
    // Only the owning pointers are freed: `raw` and `text` may point into `fixed` or at a literal.
    free(heap_raw);
    free(heap_text);
}

// Needs a fresh IniFile, since a second load would overwrite the heap pointers without freeing
// them.
void ini_load(const char* path, IniFile* file) {
    file->read = read_raw(path, file);
    if (file->read == ReadResult::ok && !decode(file)) file->read = ReadResult::error;
    if (file->read != ReadResult::ok) {
        // After any failure lookups see an empty text and give their fallbacks; `read` alone tells
        // why.
        file->raw = file->text = "";
        file->raw_len = file->len = 0;
    }
}

// The fallback stands in for a missing key, a key without '=' and a file that wasn't read, but not
// for an empty value.
void ini_get(const IniFile& file, const char* section, const char* key, const char* fallback,
             char* out, size_t room) {
    if (!ini_find(file.text, file.len, section, key, out, room))
        copy_cut(fallback, strlen(fallback), out, room);
}

bool ini_store(const char* path, const char* temp_path, const IniFile& file, const char* section,
               const char* key, const char* value, bool flush) {
    if (path[0] == '\0') return false;                 // an empty path names no file
    // An absent file passes with its empty text, and so is created with just the section and the
    // key.
    if (file.read != ReadResult::ok && file.read != ReadResult::absent) return false;  // never rewrite what we could not read
    bool utf16 = file.encoding == TextEncoding::utf16le || file.encoding == TextEncoding::utf16be;
    // UTF-16 is edited as its UTF-8 text; every other form on its own bytes,
    // whose names and line ends are ASCII as they are.
    const char* source = utf16 ? file.text : file.raw;
    size_t source_len = utf16 ? file.len : file.raw_len;
    size_t mark = file.encoding == TextEncoding::utf8_bom ? 3 : 0;
    // The 16 covers what ini_set adds around the names: at most 9 bytes, for a line end, the
    // brackets with theirs, '=' and the last line end. DAILY, DL and 0 in an empty file need 24 by
    // this sum and fill 15.
    size_t need = mark + source_len + strlen(section) + strlen(key) + strlen(value) + 16;
    char fixed[kIniFileRoom];
    char* heap = nullptr;
    char* updated = output_room(need, fixed, sizeof fixed, &heap);
    size_t updated_len = 0;
    // Written after the space left for the mark, which is filled in only once the edit has worked.
    bool ok = updated && ini_set(source, source_len, section, key, value, updated + mark,
                                 need - mark, &updated_len);
    if (ok && mark) memcpy(updated, "\xEF\xBB\xBF", 3);
    updated_len += mark;
    char* wide = nullptr;
    if (ok && utf16) {
        bool be = file.encoding == TextEncoding::utf16be;
        // Each UTF-8 byte yields at most one 2-byte unit, and the last 2 bytes are for the mark.
        wide = static_cast<char*>(malloc(2 * updated_len + 2));
        ok = wide != nullptr;
        if (ok) {
            memcpy(wide, be ? "\xFE\xFF" : "\xFF\xFE", 2);
            // The old `updated_len`, in UTF-8 bytes, is used as the input's length before the
            // UTF-16 size replaces it.
            updated_len = 2 + utf8_to_utf16(updated, updated_len, be, wide + 2);
        }
    }
    // Reached with `ok` only when the whole new content stands in memory, so a failed edit or
    // allocation never touches the file.
    ok = ok && os_replace_file(path, temp_path, wide ? wide : updated, updated_len, flush);
    free(wide);
    free(heap);
    return ok;
}

void ini_read_keys(const char* path, const char* section, const ProfileKey* keys, size_t count) {
    IniFile file;   // one read for every key
    ini_load(path, &file);
    for (size_t i = 0; i < count; ++i)
        ini_get(file, section, keys[i].key, keys[i].fallback, keys[i].out, keys[i].room);
}

void ini_read_file(const char* path, const char* section, const char* key,
                   const char* fallback, char* out, size_t room) {
    const ProfileKey one = {key, fallback, out, room};
    ini_read_keys(path, section, &one, 1);
}

// The load and the store are not locked together here: a change another process makes between them
// is overwritten.
bool ini_write_file(const char* path, const char* temp_path, const char* section, const char* key,
                    const char* value) {
    IniFile file;
    ini_load(path, &file);
    return ini_store(path, temp_path, file, section, key, value, false);
}

namespace {

unsigned unit_at(const unsigned char* p, bool big_endian) {
    return big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

void put_unit(char* out, unsigned unit, bool big_endian) {
    out[big_endian ? 0 : 1] = static_cast<char>(unit >> 8);
    out[big_endian ? 1 : 0] = static_cast<char>(unit & 0xFF);
}

// Writes up to 4 bytes without a check of the room, and expects a code point that is no surrogate.
// U+20AC takes the third form: E2 82 AC.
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
    // The lead byte tells how many bytes follow. C0 and C1 could only start overlong forms, and 80
    // to BF only continue one, so they give 0; `extra >= n` below catches a sequence cut off by
    // the text's end.
    size_t extra = p[0] >= 0xF0 && p[0] < 0xF5 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC2 ? 1 : 0;
    if (p[0] >= 0xF5 || extra == 0 || extra >= n) return 0xFFFD;
    // Keeps the lead byte's payload: 5 bits with one byte to follow, 4 with two, 3 with three.
    uint32_t cp = p[0] & (0x3F >> extra);
    for (size_t i = 1; i <= extra; ++i) {
        // `*used` is still 1, so decoding resumes at the very next byte: E2 82 41 gives U+FFFD
        // twice and then 'A'.
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as E0 80 80, which decodes to 0 where three bytes must give at
    // least 0x800, and also surrogates.
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0xFFFD;
    *used = extra + 1;
    return cp;
}

}  // namespace

// `out` needs 3 bytes for each unit and gets no terminator; an odd last byte is dropped.
size_t utf16_to_utf8(const char* bytes, size_t len, bool big_endian, char* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t units = len / 2, o = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = unit_at(p + 2 * i, big_endian);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
            uint32_t low = unit_at(p + 2 * (i + 1), big_endian);
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // What is still a surrogate here has no partner. Only this unit is replaced; the one after
        // it is read on its own.
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        o += put_utf8(cp, out + o);
    }
    return o;
}

// `out` needs 2 bytes for each byte of `text`. Malformed input becomes U+FFFD rather than an
// error.
size_t utf8_to_utf16(const char* text, size_t len, bool big_endian, char* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        size_t used = 1;
        uint32_t cp = next_code_point(p + i, len - i, &used);
        i += used;
        if (cp >= 0x10000) {
            // The reverse of the pairing above: U+1F600 leaves 0xF600, whose upper bits 0x3D give
            // D83D and lower ten bits 0x200 give DE00.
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
