#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/day_log.h"
#include "core/ini_file.h"
#include "core/layout.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/vocabulary.h"
#include "platform/winops.h"
#include "stat/check_parts.h"
#include "stat/dates.h"
#include "stat/gather.h"
#include "stat/names.h"
#include "stat/output.h"

namespace {

std::string entry_text(const LimitEntry& e) {
    return "line " + std::to_string(e.line) + ": " + std::string(e.name, e.name_len);
}

std::string value_text(const LimitEntry& e) {
    return e.unlimited ? "unlimited" : std::to_string(e.limit_kib) + " KiB";
}

bool same_value(const LimitEntry& a, const LimitEntry& b) {
    return a.unlimited == b.unlimited && (a.unlimited || a.limit_kib == b.limit_kib);
}

}  // namespace

std::string past_window_range(const std::string& value, int64_t limit) {
    return "'" + value + "' is past the largest limit a window takes: the gate reads it as " + std::to_string(limit) +
           " KiB, no limit in practice";
}

namespace {

// The value as the gate reads it, when that is not what it says.
void check_value(const LimitEntry& e, Report* r) {
    std::string value(e.value, e.value_len);
    if (e.unlimited) return;
    std::string limit = std::to_string(e.limit_kib);
    if (value == limit || value == "+" + limit) return;
    std::string reads = "the gate reads '" + value + "' as " + limit + " KiB";
    std::string head = value.substr(0, 9);
    if (e.past_range)
        r->warning(entry_text(e) + ": " + past_window_range(value, e.limit_kib));
    else if (equals_nocase(head.c_str(), "unlimited"))
        r->warning(entry_text(e) + ": " + reads + ", not as unlimited (only the word itself, with nothing after it, "
                   "is unlimited)");
    else if (!starts_with_number(value))
        r->warning(entry_text(e) + ": " + reads + ": only downloads under 1 KiB pass for it");
    else
        r->warning(entry_text(e) + ": " + reads);
}

// A name as INI names compare: ASCII letters folded.
std::string folded_name(const LimitEntry& e) {
    std::string name(e.name, e.name_len);
    for (char& c : name) c = static_cast<char>(fold_case(static_cast<unsigned char>(c)));
    return name;
}

// A range as a map key: its length, its base, and whether it holds IPv4 keys.
struct RangeId {
    IpAddress base;
    int bits;
    bool holds_ipv4;
    bool operator==(const RangeId& o) const {
        return bits == o.bits && holds_ipv4 == o.holds_ipv4 && memcmp(base.bytes, o.base.bytes, 16) == 0;
    }
};

struct RangeIdHash {
    size_t operator()(const RangeId& r) const {
        uint64_t hi, lo;
        memcpy(&hi, r.base.bytes, 8);
        memcpy(&lo, r.base.bytes + 8, 8);
        return std::hash<uint64_t>()(hi * 0x9E3779B97F4A7C15ull ^ lo ^ (static_cast<uint64_t>(r.bits) << 1 | r.holds_ipv4));
    }
};

// The entries by name and by range, the first of each, so every finding
// about one entry is a few look-ups: the check stays linear in the entries.
struct LimitIndex {
    std::unordered_map<std::string, const LimitEntry*> by_name;
    std::unordered_map<RangeId, const LimitEntry*, RangeIdHash> by_range;
    bool has_bits[129] = {};   // the range lengths in use: no look-up for the others

    void add(const LimitEntry& e) {
        by_name.emplace(folded_name(e), &e);
        if (!e.is_range) return;
        by_range.emplace(RangeId{e.range.base, e.range.bits, e.range.holds_ipv4_keys}, &e);
        has_bits[e.range.bits] = true;
    }

    // The first entry (by line) of range `bits`/`base` that holds every key
    // `e` holds.
    const LimitEntry* holder(const LimitEntry& e, int bits, const IpAddress& base) const {
        if (!has_bits[bits]) return nullptr;
        const LimitEntry* found = nullptr;
        for (bool v4 : {true, false}) {
            if (!v4 && e.range.holds_ipv4_keys) break;   // an IPv4 key is held by IPv4-holding ranges only
            auto it = by_range.find(RangeId{base, bits, v4});
            if (it != by_range.end() && (!found || it->second->line < found->line)) found = it->second;
        }
        return found;
    }
};

// An earlier entry that makes `e` change nothing: the same name (the first
// exact name applies), or the same range while `e` has no name of its own to
// match (written with '/') and the earlier one holds every key `e` holds.
const LimitEntry* shadowing(const LimitIndex& index, const LimitEntry& e) {
    auto named = index.by_name.find(folded_name(e));
    if (named != index.by_name.end() && named->second != &e) return named->second;
    if (!e.is_range || !e.looks_like_range) return nullptr;
    const LimitEntry* f = index.holder(e, e.range.bits, e.range.base);
    return f && f->line < e.line ? f : nullptr;
}

// The nearest wider range that holds every key `e` holds (for one that holds
// IPv4 keys, only ranges of 96 bits or more can).
const LimitEntry* wider_range(const LimitIndex& index, const LimitEntry& e) {
    int shortest = e.range.holds_ipv4_keys ? 96 : 0;
    for (int bits = e.range.bits - 1; bits >= shortest; --bits) {
        if (const LimitEntry* f = index.holder(e, bits, masked_to(e.range.base, bits))) return f;
    }
    return nullptr;
}

bool is_usable(const LimitEntry& e) { return e.has_value && e.name_len > 0 && !(e.looks_like_range && !e.is_range); }

}  // namespace

void check_limits(const std::vector<LimitEntry>& entries, const char* section, Report* r) {
    if (entries.empty()) return;
    LimitIndex index;
    for (const LimitEntry& e : entries)
        if (is_usable(e)) index.add(e);
    size_t usable = 0;
    for (const LimitEntry& e : entries) {
        if (!e.has_value) {
            r->warning(entry_text(e) + " has no '=': the gate ignores it");
            continue;
        }
        if (e.name_len == 0) {
            r->warning("line " + std::to_string(e.line) + ": an entry without a name; the gate ignores it");
            continue;
        }
        if (e.looks_like_range && !e.is_range) {
            r->warning(entry_text(e) + " is not an address range; the gate ignores it");
            continue;
        }
        ++usable;
        check_value(e, r);
        if (e.is_range && e.range.host_bits_set)
            r->warning(entry_text(e) + " has host bits set past its prefix; they are ignored");
        if (e.is_range && e.range.overlaps_mapped)
            r->warning(entry_text(e) + " holds IPv4-mapped IPv6 keys (::ffff:a.b.c.d) but no IPv4 key: an IPv4 "
                       "address is held by IPv4 ranges and by ranges written as ::ffff:a.b.c.d/N only");
        if (const LimitEntry* f = shadowing(index, e))
            r->warning(entry_text(e) + " again; line " + std::to_string(f->line) + " applies");
        // A range inside a wider one of the same value changes nothing.
        if (e.is_range) {
            const LimitEntry* parent = wider_range(index, e);
            if (parent && same_value(*parent, e))
                r->warning(entry_text(e) + " changes nothing: the wider " + entry_text(*parent) + " gives " +
                           value_text(e) + " too");
        }
    }
    r->ok(std::to_string(usable) + (usable == 1 ? " entry" : " entries") + " in " + section);
}

namespace {

// The entry of `entries` that applies to `key` from `start`, by the gate's
// own rule (consider_entry); null when none does.
const LimitEntry* entry_for(const std::vector<LimitEntry>& entries, const KeyForLimits& key, KeyLimit* best) {
    bool exact = false;
    const LimitEntry* from = nullptr;
    for (const LimitEntry& e : entries) {
        int line = best->line;
        consider_entry(key, e, best, &exact);
        if (best->line != line) from = &e;
    }
    return from;
}

}  // namespace

std::string key_limit_line(const SettingsLines& lines, const GateSettings& settings, const std::string& key) {
    KeyForLimits k = key_for_limits(key.c_str());
    KeyLimit best{false, settings.daily_limit_kb, 0, -1};
    const LimitEntry* from = entry_for(lines.limits, k, &best);
    std::string what = best.unlimited ? "unlimited (not counted)" : std::to_string(best.limit_kib) + " KiB a day";
    std::string out = "limit for " + key + ": " + what + ", from " + (from ? "[LIMITS] " + entry_text(*from) : "DAILY_KB") + "\n";
    if (best.unlimited) return out;
    // The windows' limits, where one is configured for the key.
    const char* spans[kWindowCount] = {"a week", "a month"};
    for (Window w : {kWeek, kMonth}) {
        const WindowNames& names = window_names(w);
        KeyLimit window{!settings.window_set[w], settings.window_kb[w], 0, -1};
        const LimitEntry* entry = entry_for(lines.window_entries[w], k, &window);
        if (!entry && !settings.window_set[w]) continue;
        out += "limit for " + key + ": " +
               (window.unlimited ? std::string("none over ") + spans[w]
                                 : std::to_string(window.limit_kib) + " KiB " + spans[w]) +
               ", from " + (entry ? "[" + std::string(names.section) + "] " + entry_text(*entry) : std::string(names.setup_key)) +
               "\n";
    }
    return out;
}
