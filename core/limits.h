// Per-key limits: the optional [LIMITS] section of the settings file (the
// day's), and [WEEKLY] and [MONTHLY] (the windows') by the same rules, one
// NAME=VALUE a line. NAME is a key as the FTP server passes it (compared as
// INI names are: ASCII letter case ignored, blanks trimmed) or an IPv4 or IPv6
// range in CIDR form (a bare address is all of its bits); VALUE is a limit in
// KiB, read as DAILY_KB is, or "unlimited" (any case), which exempts the
// key's requests. A key's limit is its exact-name entry (the first), else the
// longest range that holds its address (the first of equals), else DAILY_KB.
// Group names match exact names only. Without the section nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ini.h"

// An address as 128 bits; IPv4 as its mapped IPv6 form ::ffff:a.b.c.d, so
// IPv4 ranges hold IPv4-mapped keys too.
struct IpAddress {
    uint8_t bytes[16];
};

// Reads an address key: IPv4 dotted decimal, or IPv6 (with "::", a dotted
// IPv4 tail, and a zone "%..." that is dropped). False for anything else.
bool parse_address(const char* text, size_t len, IpAddress* out);

// A range: its first `bits` bits (IPv4 ranges widened by 96 to the mapped form).
// An IPv4 key (dotted decimal) is held by IPv4 ranges and by IPv6 ranges
// written in the mapped form with a dotted tail (::ffff:10.0.0.0/104) only:
// "::/0" means every IPv6 client, not everybody. IPv6 keys, IPv4-mapped ones
// among them, are held by every range that holds their bits.
struct IpRange {
    IpAddress base;
    int bits;
    bool host_bits_set;     // the base had bits past the prefix; they are ignored
    bool holds_ipv4_keys;   // an IPv4 range, or one written as ::ffff:a.b.c.d/96 or longer
    bool overlaps_mapped;   // an IPv6 range written in hex that holds some of ::ffff:0:0/96
};

// `a` with every bit past its first `bits` cleared.
IpAddress masked_to(const IpAddress& a, int bits);

// Reads "address/bits" or a bare address. False when it is neither.
bool parse_range(const char* text, size_t len, IpRange* out);

bool range_contains(const IpRange& range, const IpAddress& address);

// One entry of [LIMITS], pointing into the settings text.
struct LimitEntry {
    const char* name;
    size_t name_len;
    int line;             // line number in the file, from 1
    bool has_value;       // a line with '='
    bool is_range;
    bool looks_like_range;   // holds '/': meant as a range, whether it reads as one or not
    IpRange range;
    bool unlimited;
    int64_t limit_kib;    // the day's read in 32 bits as DAILY_KB is, a window's in 64
    bool past_range;      // a window's digits past INT64_MAX, held there
    const char* value;    // the value's text as read (trimmed, unquoted)
    size_t value_len;
};

// The entry of one key line of `section` (its `number` its line).
enum LimitSection : int;
LimitEntry limit_entry_of(const IniLine& line, LimitSection section);

// The sections of per-key limits: the day's, the ISO week's, the month's.
enum LimitSection : int { kDayLimits, kWeekLimits, kMonthLimits, kLimitSections };

// True, with `*out` set, when `name` (`len` bytes) is "LIMITS", "WEEKLY" or
// "MONTHLY" in any letter case.
bool limit_section_of(const char* name, size_t len, LimitSection* out);

// Calls `visit` for each key line of the first section of each kind in
// `text`, in one walk.
using VisitSectionLimit = void (*)(LimitSection section, const LimitEntry& entry, void* context);
void each_section_entry(const char* text, size_t len, VisitSectionLimit visit, void* context);

// The limit that applies to a key, and where it came from.
struct KeyLimit {
    bool unlimited;
    int64_t limit_kib;
    int line;             // the entry's line; 0 for DAILY_KB
    int bits;             // the range's length; -1 for an exact name or DAILY_KB
};

// A key as the look-up sees it: its trimmed text and, for an address, its bits.
struct KeyForLimits {
    const char* text;
    size_t len;
    bool is_address;
    bool is_ipv4;       // an IPv4 address, or one mapped into IPv6
    bool is_plain_ipv4; // written in dotted decimal: held by IPv4 ranges only
    IpAddress address;
};
KeyForLimits key_for_limits(const char* usage_key);

// True when `range` holds the address key `key` (see IpRange).
bool range_holds_key(const IpRange& range, const KeyForLimits& key);

// Folds one entry into the best match so far (start from DAILY_KB with
// `line` 0): an exact name beats every range and is never replaced; a longer
// range beats a shorter one. The same rule serves the gate's one key and the
// report's many.
void consider_entry(const KeyForLimits& key, const LimitEntry& entry, KeyLimit* best, bool* exact);

// The limits of `usage_key` from the settings text, one of each section,
// in one walk of it: each section's entry for the key, else its default
// (`unlimited` set for a window without one: none applies).
void find_key_limits(const char* text, size_t len, const char* usage_key, const KeyLimit defaults[kLimitSections],
                     KeyLimit out[kLimitSections]);
