#include "core/limits.h"

#include <cstring>

#include "core/ini.h"
#include "core/text.h"
#include "core/vocabulary.h"

namespace {

// Room of a VALUE as it is read, as DAILY_KB's: 31 characters and the terminator.
constexpr size_t kValueRoom = 32;

// Dotted decimal "a.b.c.d" into 4 bytes.
bool parse_ipv4(const char* p, size_t n, uint8_t out[4]) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= n || p[i] != '.') return false;
            ++i;
        }
        int value = 0, digits = 0;
        while (i < n && p[i] >= '0' && p[i] <= '9' && digits < 3) {
            value = value * 10 + (p[i++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        out[part] = static_cast<uint8_t>(value);
    }
    return i == n;
}

// IPv6 text (no zone) into 16 bytes.
bool parse_ipv6(const char* p, size_t n, uint8_t out[16]) {
    uint16_t groups[8] = {};
    int count = 0, gap = -1;
    size_t i = 0;
    if (n >= 2 && p[0] == ':' && p[1] == ':') {
        gap = 0;
        i = 2;
    } else if (n >= 1 && p[0] == ':') {
        return false;
    }
    while (i < n) {
        if (count == 8) return false;
        // A dotted IPv4 tail takes the last two groups.
        size_t end = i;
        while (end < n && p[end] != ':') ++end;
        if (memchr(p + i, '.', end - i)) {
            uint8_t v4[4];
            if (end != n || count > 6 || !parse_ipv4(p + i, n - i, v4)) return false;
            groups[count++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
            groups[count++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
            i = n;
            break;
        }
        if (end == i || end - i > 4) return false;
        unsigned value = 0;
        for (size_t j = i; j < end; ++j) {
            int h = hex_value(p[j]);
            if (h < 0) return false;
            value = value << 4 | static_cast<unsigned>(h);
        }
        groups[count++] = static_cast<uint16_t>(value);
        i = end;
        if (i == n) break;
        ++i;   // the ':'
        if (i < n && p[i] == ':') {
            if (gap >= 0) return false;   // only one "::"
            gap = count;
            ++i;
        } else if (i == n) {
            return false;   // a trailing single ':'
        }
    }
    if (gap < 0 && count != 8) return false;
    if (gap >= 0 && count > 7) return false;
    uint16_t full[8] = {};
    int tail = gap < 0 ? 0 : count - gap;
    for (int g = 0; g < (gap < 0 ? count : gap); ++g) full[g] = groups[g];
    for (int g = 0; g < tail; ++g) full[8 - tail + g] = groups[gap + g];
    for (int g = 0; g < 8; ++g) {
        out[2 * g] = static_cast<uint8_t>(full[g] >> 8);
        out[2 * g + 1] = static_cast<uint8_t>(full[g] & 0xFF);
    }
    return true;
}

// The first 96 bits of every IPv4-mapped address, ::ffff:0:0/96.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

void mapped_ipv4(const uint8_t v4[4], IpAddress* out) {
    memcpy(out->bytes, kMappedPrefix, sizeof kMappedPrefix);
    memcpy(out->bytes + 12, v4, 4);
}

// The mask of byte `i` of a range of `bits` leading bits.
uint8_t prefix_mask(int bits, int i) {
    int rest = bits - 8 * i;
    return rest >= 8 ? 0xFF : rest <= 0 ? 0 : static_cast<uint8_t>(0xFF << (8 - rest));
}

bool bits_equal(const IpAddress& a, const IpAddress& b, int bits) {
    for (int i = 0; i < 16 && 8 * i < bits; ++i)
        if ((a.bytes[i] ^ b.bytes[i]) & prefix_mask(bits, i)) return false;
    return true;
}

// Tells from a name alone that an entry can't apply to a key: it is not the
// key's name and, for an IPv4 key, not a range of 8 bits or more that starts
// with the key's first number. What passes is read whole and judged by
// consider_entry; this only spares reading the entries that never could.
bool may_apply(const char* name, size_t len, const KeyForLimits& key) {
    if (len == key.len && equals_nocase_n(name, len, key.text, key.len)) return true;
    if (!key.is_address) return false;
    if (!key.is_ipv4) return true;   // an IPv6 key: every entry is read whole
    // An IPv4 key: a range of 8 bits or more holds it only when it starts with
    // the key's first number. Anything not of that plain form is read whole.
    int first = 0;
    size_t i = 0;
    while (i < len && i < 3 && name[i] >= '0' && name[i] <= '9') first = first * 10 + (name[i++] - '0');
    if (i == 0) return memchr(name, ':', len) != nullptr;   // only an IPv6 form may hold IPv4
    if (i == len || name[i] != '.') return true;
    int bits = 32;
    for (size_t k = len > 4 ? len - 4 : 0; k < len; ++k) {
        if (name[k] != '/') continue;
        bits = 0;
        for (size_t d = k + 1; d < len; ++d) bits = bits * 10 + (name[d] >= '0' && name[d] <= '9' ? name[d] - '0' : 100);
        break;
    }
    return bits < 8 || first == key.address.bytes[12];
}

// What the first byte of a line within a section of limits tells a walk
// for one key: the reader must take the line (a section, a blank, a line
// end), it can't apply (a comment, a name that can't be the key's nor hold
// it), it may be an IPv4 range of another first number, or it is a name to
// read up to its '='.
enum LineStart : uint8_t { kReadLine, kPassLine, kDottedName, kNameLine };

// A walk's filter: the key, and the kind of each first byte: the key's own
// first byte in either case (an empty key: a name of none, at the '='), and
// for an address the bytes that begin one: any byte for an IPv6 key,
// digits, ':' and hex letters for an IPv4 key. Made when the walk first
// meets a section of limits, so a file without one pays nothing for it.
struct LineFilter {
    const KeyForLimits* key;
    bool made;
    uint8_t kinds[256];
};

void make_filter(LineFilter* f) {
    const KeyForLimits& key = *f->key;
    bool any = key.is_address && !key.is_ipv4;
    memset(f->kinds, any ? kNameLine : kPassLine, sizeof f->kinds);
    if (key.is_address && key.is_ipv4) {
        for (const char* c = ":abcdefABCDEF"; *c; ++c) f->kinds[static_cast<unsigned char>(*c)] = kNameLine;
        for (int d = '0'; d <= '9'; ++d) f->kinds[d] = kDottedName;
    }
    unsigned char own = key.len ? static_cast<unsigned char>(key.text[0]) : '=';
    for (unsigned char c : {own, fold_case(own), static_cast<unsigned char>(own >= 'a' && own <= 'z' ? own - 32 : own)})
        if (f->kinds[c] == kPassLine) f->kinds[c] = kNameLine;
    f->kinds[static_cast<unsigned char>(';')] = kPassLine;   // a comment, whatever the key
    for (unsigned char c : {'[', '\r', '\n', ' ', '\t', '\v', '\f', '\x1a'}) f->kinds[c] = kReadLine;
    f->made = true;
}

// The first CR or LF at or after `p` (or `end`), and in `*slash` the first
// '/' before it (or null): one look at each sixteen bytes for both.
inline const char* line_end_and_slash(const char* p, const char* end, const char** slash) {
    *slash = nullptr;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), sl = _mm_set1_epi8('/');
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        auto slashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sl)));
        if (ends) slashes &= (ends & (0u - ends)) - 1;   // those before the first end
        if (slashes && !*slash) *slash = p + __builtin_ctz(slashes);
        if (ends) return p + __builtin_ctz(ends);
    }
#endif
    for (; p < end && *p != '\r' && *p != '\n'; ++p)
        if (*p == '/' && !*slash) *slash = p;
    return p;
}

// For an IPv4 key, a name led by a digit read just far enough to tell that
// it can't hold the key: a dotted number other than the key's first, and no
// range of fewer than 8 bits after a '/' (a bare address is all of its
// bits; what is not a range holds nothing). A '/' past the '=' is taken
// for the name's: it can only send the line to the reader, or pass over a
// line that a bare address leaves alone anyway. Returns the line's end;
// null when the name may apply or is of another form, which the reader
// then judges whole.
const char* past_other_ipv4_name(const char* p, const char* end, const LineFilter& f) {
    auto digit = [end](const char* at) { return at < end && *at >= '0' && *at <= '9'; };
    int first = *p++ - '0';   // the line's first byte, a digit
    for (int more = 0; more < 2 && digit(p); ++more) first = first * 10 + (*p++ - '0');
    if (p == end || *p != '.' || first == f.key->address.bytes[12]) return nullptr;
    const char* slash = nullptr;
    const char* line_end = line_end_and_slash(p, end, &slash);
    if (!slash) return line_end;   // no range: a bare address, or no value
    // Bits from 8 on hold no key of another first number, nor does what is
    // no range at all: a first digit of 8 or 9, or of 1 to 7 with another
    // digit after it. Anything else ("/0" to "/7", a leading zero, no digit)
    // is the reader's to judge.
    const char* q = slash + 1;
    bool eight_or_more = digit(q) && *q != '0' && (*q >= '8' || digit(q + 1));
    return eight_or_more ? line_end : nullptr;
}

// Passes over the key lines from `pos` on that plainly can't apply to the
// filter's key (a comment, a name whose first byte rules it out, a name
// that is not the key's and holds no range of it, a line without '='),
// adding them to `*number`. Returns the first line it is not sure of (a
// section, a line led by a blank, a name that may apply), which the reader
// takes whole, or `len`.
size_t skip_plain_lines(const char* text, size_t len, size_t pos, const LineFilter& f, int* number) {
    const char* end = text + len;
    const char* p = text + pos;
    while (p < end) {
        LineStart kind = static_cast<LineStart>(f.kinds[static_cast<unsigned char>(*p)]);
        const char* line_end = nullptr;
        if (kind == kReadLine) break;
        if (kind == kPassLine) {
            line_end = ini_line_end(p, end);
        } else if (kind != kDottedName || (line_end = past_other_ipv4_name(p, end, f)) == nullptr) {
            const char* q = find_first_of4(p, end, '=', '\r', '\n', '=');
            if (q < end && *q == '=') {
                const char* name_end = q;
                while (name_end > p && ini_is_blank(name_end[-1])) --name_end;
                if (may_apply(p, static_cast<size_t>(name_end - p), *f.key)) break;
                q = ini_line_end(q, end);
            }
            line_end = q;   // a line without '=' applies to nothing
        }
        p = ini_past_line_end(line_end, end);
        ++*number;
    }
    return static_cast<size_t>(p - text);
}

// True when the line at `pos` may be a section's: its first byte past the
// blanks is '['. Every other line is passed over outside the sections.
bool may_be_section(const char* text, size_t len, size_t pos) {
    while (pos < len && ini_is_blank(text[pos])) ++pos;
    return pos < len && text[pos] == '[';
}

// Calls `visit` for the key lines of the first section of each kind, in one
// walk of the text; with `may_apply`, only for those it lets through.
void walk_limits(const char* text, size_t len, VisitSectionLimit visit, void* context, LineFilter* filter) {
    constexpr unsigned kAll = (1u << kLimitSections) - 1;
    int current = -1;
    unsigned seen = 0;
    IniCursor c = ini_cursor(text, len);
    for (;;) {
        if (current >= 0 && filter) {
            if (!filter->made) make_filter(filter);
            c.next = skip_plain_lines(text, len, c.next, *filter, &c.line.number);
        }
        if (current < 0 && c.next < len && !may_be_section(text, len, c.next)) {
            (void)ini_skip(&c);
            continue;
        }
        if (!ini_next(&c)) return;
        const IniLine& line = c.line;
        if (line.kind == IniLineKind::section) {
            LimitSection section;
            bool first = limit_section_of(line.name, line.name_len, &section) && !(seen & (1u << section));
            current = first ? section : -1;   // only the first section of each kind is read
            if (first) seen |= 1u << section;
            if (!first && seen == kAll) return;
            continue;
        }
        if (current >= 0 && line.kind == IniLineKind::key)
            visit(static_cast<LimitSection>(current), limit_entry_of(line, static_cast<LimitSection>(current)), context);
    }
}

// One key's best entry of each section so far.
struct SingleKey {
    KeyForLimits key;
    KeyLimit best[kLimitSections];
    bool exact[kLimitSections];
};

}  // namespace

IpAddress masked_to(const IpAddress& a, int bits) {
    IpAddress out = a;
    for (int i = 0; i < 16; ++i) out.bytes[i] &= prefix_mask(bits, i);
    return out;
}

bool limit_section_of(const char* name, size_t len, LimitSection* out) {
    static constexpr const char* kNames[kLimitSections] = {"LIMITS", kWindowNames[kWeek].section,
                                                           kWindowNames[kMonth].section};
    for (int s = 0; s < kLimitSections; ++s) {
        if (!equals_nocase_n(name, len, kNames[s], strlen(kNames[s]))) continue;
        *out = static_cast<LimitSection>(s);
        return true;
    }
    return false;
}

LimitEntry limit_entry_of(const IniLine& line, LimitSection section) {
    LimitEntry entry{};
    entry.name = line.name;
    entry.name_len = line.name_len;
    entry.line = line.number;
    entry.has_value = line.has_value;
    entry.value = line.value;
    entry.value_len = line.has_value ? line.value_len : 0;
    entry.looks_like_range = memchr(line.name, '/', line.name_len) != nullptr;
    entry.is_range = parse_range(line.name, line.name_len, &entry.range);
    char value[kValueRoom];
    size_t n = line.value_len < kValueRoom - 1 ? line.value_len : kValueRoom - 1;   // cut as DAILY_KB is
    if (line.has_value && n > 0) memcpy(value, line.value, n);   // a line without '=' has no value text at all
    value[line.has_value ? n : 0] = '\0';
    entry.unlimited = line.has_value && equals_nocase(value, "unlimited");
    entry.limit_kib = section == kDayLimits ? read_decimal(value) : read_decimal64(value, &entry.past_range);
    return entry;
}

bool parse_address(const char* text, size_t len, IpAddress* out) {
    if (memchr(text, ':', len)) {
        const char* zone = static_cast<const char*>(memchr(text, '%', len));
        size_t n = zone ? static_cast<size_t>(zone - text) : len;
        if (zone && zone + 1 == text + len) return false;   // an empty zone
        return parse_ipv6(text, n, out->bytes);
    }
    uint8_t v4[4];
    if (!parse_ipv4(text, len, v4)) return false;
    mapped_ipv4(v4, out);
    return true;
}

bool parse_range(const char* text, size_t len, IpRange* out) {
    const char* slash = static_cast<const char*>(memchr(text, '/', len));
    size_t addr_len = slash ? static_cast<size_t>(slash - text) : len;
    if (memchr(text, '%', addr_len)) return false;   // a zone names no range
    IpRange range{};
    bool v6 = memchr(text, ':', addr_len) != nullptr;
    if (!parse_address(text, addr_len, &range.base)) return false;
    int max_bits = v6 ? 128 : 32;
    int bits = max_bits;
    if (slash) {
        const char* p = slash + 1;
        size_t n = len - addr_len - 1;
        if (n == 0 || n > 3) return false;
        bits = 0;
        for (size_t i = 0; i < n; ++i) {
            if (p[i] < '0' || p[i] > '9') return false;
            bits = bits * 10 + (p[i] - '0');
        }
        if (bits > max_bits) return false;
    }
    range.bits = v6 ? bits : bits + 96;
    IpAddress masked = masked_to(range.base, range.bits);
    range.host_bits_set = memcmp(masked.bytes, range.base.bytes, 16) != 0;
    range.base = masked;
    IpRange mapped_space{{}, 96, false, true, false};
    memcpy(mapped_space.base.bytes, kMappedPrefix, sizeof kMappedPrefix);
    bool in_mapped = range.bits >= 96 && range_contains(mapped_space, range.base);
    bool holds_mapped = range.bits <= 96 && range_contains(range, mapped_space.base);
    bool dotted = memchr(text, '.', addr_len) != nullptr;
    range.holds_ipv4_keys = !v6 || (dotted && in_mapped);
    range.overlaps_mapped = v6 && !range.holds_ipv4_keys && (in_mapped || holds_mapped);
    *out = range;
    return true;
}

bool range_contains(const IpRange& range, const IpAddress& address) {
    return bits_equal(range.base, address, range.bits);
}

void each_section_entry(const char* text, size_t len, VisitSectionLimit visit, void* context) {
    walk_limits(text, len, visit, context, nullptr);
}

KeyForLimits key_for_limits(const char* usage_key) {
    KeyForLimits key{};
    const char* begin = usage_key;
    const char* end = usage_key + strlen(usage_key);
    while (begin < end && ini_is_blank(*begin)) ++begin;   // trimmed as INI names are
    while (end > begin && ini_is_blank(end[-1])) --end;
    key.text = begin;
    key.len = static_cast<size_t>(end - begin);
    key.is_address = parse_address(key.text, key.len, &key.address);
    key.is_ipv4 = key.is_address && memcmp(key.address.bytes, kMappedPrefix, sizeof kMappedPrefix) == 0;
    key.is_plain_ipv4 = key.is_ipv4 && !memchr(key.text, ':', key.len);
    return key;
}

bool range_holds_key(const IpRange& range, const KeyForLimits& key) {
    if (key.is_plain_ipv4 && !range.holds_ipv4_keys) return false;
    return range_contains(range, key.address);
}

void consider_entry(const KeyForLimits& key, const LimitEntry& entry, KeyLimit* best, bool* exact) {
    if (*exact || !entry.has_value) return;
    if (equals_nocase_n(entry.name, entry.name_len, key.text, key.len)) {
        *best = {entry.unlimited, entry.limit_kib, entry.line, -1};
        *exact = true;
        return;
    }
    if (key.is_address && entry.is_range && entry.range.bits > best->bits && range_holds_key(entry.range, key))
        *best = {entry.unlimited, entry.limit_kib, entry.line, entry.range.bits};
}

void find_key_limits(const char* text, size_t len, const char* usage_key, const KeyLimit defaults[kLimitSections],
                     KeyLimit out[kLimitSections]) {
    SingleKey single{key_for_limits(usage_key), {defaults[0], defaults[1], defaults[2]}, {false, false, false}};
    LineFilter filter;   // its kinds are made when a section of limits is met
    filter.key = &single.key;
    filter.made = false;
    walk_limits(
        text, len,
        [](LimitSection section, const LimitEntry& entry, void* context) {
            auto* s = static_cast<SingleKey*>(context);
            consider_entry(s->key, entry, &s->best[section], &s->exact[section]);
        },
        &single, &filter);
    for (int s = 0; s < kLimitSections; ++s) out[s] = single.best[s];
}

