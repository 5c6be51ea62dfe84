#include "core/ini.h"

#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace {

inline bool is_blank(char c) { return ini_is_blank(c); }

inline void trim(const char** begin, const char** end) {
    while (*begin < *end && is_blank(**begin)) ++*begin;
    while (*end > *begin && is_blank((*end)[-1])) --*end;
}

// One line of INI text, its names and value located without copying.
IniLine parse_line(const char* begin, const char* end) {
    IniLine line{};
    trim(&begin, &end);
    if (begin == end) { line.kind = IniLineKind::blank; return line; }
    if (*begin == ';') { line.kind = IniLineKind::comment; return line; }
    if (*begin == '[') {
        const char* close = end;
        while (close > begin && close[-1] != ']') --close;
        if (close > begin + 1) {
            const char* name = begin + 1;
            const char* name_end = close - 1;
            trim(&name, &name_end);
            line.kind = IniLineKind::section;
            line.name = name;
            line.name_len = static_cast<size_t>(name_end - name);
            return line;
        }
    }
    line.kind = IniLineKind::key;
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
    if (n >= 2 && (*value == '"' || *value == '\'') && value_end[-1] == *value) {
        ++value;
        --value_end;
    }
    line.value = value;
    line.value_len = static_cast<size_t>(value_end - value);
    line.has_value = true;
    return line;
}

bool name_matches(const IniLine& line, const char* want) {
    return equals_nocase_n(line.name, line.name_len, want, strlen(want));
}

// Where `key` stands in the first `section` of a text, and where a new key
// of that section would go.
struct KeyPlace {
    bool section_found;
    bool key_found;
    size_t key_line_start;
    size_t key_name_end;     // offset just past the key's name
    size_t key_content_end;  // offset of the key line's line end
    size_t insert_at;        // offset just past the section's last non-blank line
};

KeyPlace locate_key(const char* text, size_t len, const char* section, const char* key) {
    KeyPlace place{};
    bool seen = false;
    for (IniCursor c = ini_cursor(text, len); ini_next(&c);) {
        const IniLine& line = c.line;
        if (line.kind == IniLineKind::section) {
            if (place.section_found) break;   // only the first section of the name is read
            place.section_found = ini_opens_first(line, section, &seen);
            if (place.section_found) place.insert_at = c.next;
        } else if (place.section_found && line.kind != IniLineKind::blank) {
            place.insert_at = c.next;
            if (line.kind == IniLineKind::key && name_matches(line, key)) {   // the first matching key wins
                place.key_found = true;
                place.key_line_start = c.start;
                place.key_name_end = static_cast<size_t>(line.name + line.name_len - text);
                place.key_content_end = c.content_end;
                return place;
            }
        }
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
    if (!out->ok || n > out->room - out->len) { out->ok = false; return; }
    memcpy(out->buf + out->len, bytes, n);
    out->len += n;
}

void put_text(Out* out, const char* text) { put(out, text, strlen(text)); }

void put_entry(Out* out, const char* key, const char* value) {
    put_text(out, key);
    put_text(out, "=");
    put_text(out, value);
    put_text(out, "\r\n");
}

bool ends_line(const char* text, size_t len) {
    return len == 0 || text[len - 1] == '\n' || text[len - 1] == '\r';
}

bool holds_line_end(const char* text) { return strpbrk(text, "\r\n") != nullptr; }


}  // namespace

bool ini_next(IniCursor* c) {
    if (c->next >= c->len) return false;
    c->start = c->next;
    c->next = ini_split_line(c->text, c->len, c->start, &c->content_end);
    int number = c->line.number + 1;
    c->line = parse_line(c->text + c->start, c->text + c->content_end);
    c->line.number = number;
    return true;
}

bool ini_skip(IniCursor* c) {
    if (c->next >= c->len) return false;
    c->start = c->next;
    c->next = ini_split_line(c->text, c->len, c->start, &c->content_end);
    ++c->line.number;
    return true;
}

bool ini_opens_first(const IniLine& line, const char* name, bool* seen) {
    bool first = !*seen && name_matches(line, name);
    *seen |= first;
    return first;
}

void ini_find_keys(const char* text, size_t len, const char* section, const char* const* keys, size_t count,
                   IniValue* out) {
    // The keys' lengths, once: most names differ from a key in length alone.
    size_t lens[kMostKeys];
    for (size_t k = 0; k < count; ++k) out[k] = IniValue{nullptr, 0, false};
    if (count > kMostKeys) count = kMostKeys;   // the rest stay without a value
    for (size_t k = 0; k < count; ++k) lens[k] = strlen(keys[k]);
    bool in_section = false, seen = false;
    for (IniCursor c = ini_cursor(text, len); ini_next(&c);) {
        const IniLine& line = c.line;
        if (line.kind == IniLineKind::section) {
            if (in_section) return;   // only the first section of the name is read
            in_section = ini_opens_first(line, section, &seen);
        } else if (in_section && line.kind == IniLineKind::key) {
            for (size_t k = 0; k < count; ++k) {
                if (out[k].looked_up || line.name_len != lens[k] || !equals_nocase_n(line.name, line.name_len, keys[k], lens[k]))
                    continue;
                out[k] = IniValue{line.value, line.value_len, line.has_value};   // the first line of a key decides
                out[k].looked_up = true;
                out[k].line = line.number;
            }
        }
    }
}

bool ini_find(const char* text, size_t len, const char* section, const char* key,
              char* out, size_t room) {
    KeyPlace place = locate_key(text, len, section, key);
    if (!place.key_found) return false;
    IniLine line = parse_line(text + place.key_line_start, text + place.key_content_end);
    if (!line.has_value) return false;
    ini_copy_value(line.value, line.value_len, out, room);
    return true;
}

void ini_each_line(const char* text, size_t len, VisitIniLine visit, void* context) {
    for (IniCursor c = ini_cursor(text, len); ini_next(&c);) {
        if (c.line.kind == IniLineKind::blank || c.line.kind == IniLineKind::comment) continue;   // nothing to see
        if (!visit(c.line, context)) return;
    }
}

bool ini_set(const char* text, size_t len, const char* section, const char* key,
             const char* value, char* out, size_t room, size_t* out_len) {
    if (holds_line_end(section) || holds_line_end(key) || holds_line_end(value)) return false;
    KeyPlace place = locate_key(text, len, section, key);
    Out o{out, room, 0, true};
    if (place.key_found) {
        put(&o, text, place.key_name_end);
        put_text(&o, "=");
        put_text(&o, value);
        put(&o, text + place.key_content_end, len - place.key_content_end);
    } else if (place.section_found) {
        put(&o, text, place.insert_at);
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
    return o.ok;
}

void ini_copy_value(const char* text, size_t n, char* out, size_t room) {
    if (room == 0) return;
    if (n > room - 1) n = room - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}
