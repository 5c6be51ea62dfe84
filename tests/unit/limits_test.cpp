// Per-key limits: which entry of [LIMITS] applies to a key, over one table
// of settings text, and the address and range readings beneath it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/limits.h"

namespace {

const char kSettings[] =
    "[SETUP]\r\n"
    "DAILY_KB=1000\r\n"
    "[LIMITS]\r\n"
    "10.0.0.0/8=500\r\n"                 // line 4
    "10.1.0.0/16=7000\r\n"               // line 5
    "10.1.2.3=42\r\n"                    // line 6: a bare address is exact and a /32
    "  Staff Group  = 300 \r\n"          // line 7
    "partner=UNLIMITED\r\n"              // line 8
    "2001:db8::/32=10485760\r\n"         // line 9
    "2001:db8:1::/48=\"250\"\r\n"        // line 10: quotes removed as everywhere
    "fe80::/10=8\r\n"                    // line 11
    "192.168.0.0/33=1\r\n"               // line 12: not a range: ignored
    "negative=-5\r\n"                    // line 13
    "letters=abc\r\n"                    // line 14
    "half=500abc\r\n"                    // line 15
    "10.0.0.0/8=1\r\n"                   // line 16: a second equal range: the first applies
    "noequals\r\n"                       // line 17
    "office=unlimited\r\n"               // line 18
    "::ffff:172.16.0.0/108=77\r\n"       // line 19: an IPv4 range in its mapped form
    "[LIMITS]\r\n"
    "10.9.9.9=1\r\n";                    // a second [LIMITS] is never read

struct Lookup {
    const char* key;
    bool unlimited;
    int32_t limit;
    int line;
};

// The day's limit of `key` alone: [LIMITS], else `daily_limit`.
KeyLimit find_day_limit(const char* settings, const char* key, int32_t daily_limit) {
    const KeyLimit none = {true, 0, 0, -1};
    const KeyLimit defaults[kLimitSections] = {{false, daily_limit, 0, -1}, none, none};
    KeyLimit found[kLimitSections];
    find_key_limits(settings, strlen(settings), key, defaults, found);
    return found[kDayLimits];
}

// The entries of one section as the one walk of every section gives them.
struct OneSection {
    LimitSection section;
    void (*visit)(const LimitEntry& entry, void* context);
    void* context;
};
void each_entry_of(const char* text, size_t len, LimitSection section, void (*visit)(const LimitEntry&, void*),
                   void* context) {
    OneSection one{section, visit, context};
    each_section_entry(
        text, len,
        [](LimitSection s, const LimitEntry& entry, void* c) {
            auto* o = static_cast<OneSection*>(c);
            if (s == o->section) o->visit(entry, o->context);
        },
        &one);
}

// Each key of `cases` gets the limit and the line the table says.
template <size_t N>
void expect_limits(const char* settings, const Lookup (&cases)[N], int32_t daily_limit) {
    for (const Lookup& c : cases) {
        KeyLimit got = find_day_limit(settings, c.key, daily_limit);
        EXPECT_EQ(got.unlimited, c.unlimited) << c.key;
        if (!c.unlimited) {
            EXPECT_EQ(got.limit_kib, c.limit) << c.key;
        }
        EXPECT_EQ(got.line, c.line) << c.key;
    }
}

TEST(KeyLimits, ExactBeatsRangeAndTheLongestRangeWins) {
    const Lookup cases[] = {
        {"10.1.2.3", false, 42, 6},            // exact beats every range
        {"10.1.2.4", false, 7000, 5},          // /16 beats /8
        {"10.200.0.1", false, 500, 4},
        {"11.0.0.1", false, 1000, 0},          // no entry: DAILY_KB
        {"staff group", false, 300, 7},        // letter case ignored, blanks trimmed
        {" STAFF GROUP ", false, 300, 7},
        {"Partner", true, 0, 8},
        {"2001:db8::1", false, 10485760, 9},
        {"2001:DB8:1::5", false, 250, 10},
        {"2001:db8:0001:0:0:0:0:5", false, 250, 10},
        {"fe80::1%12", false, 8, 11},          // a zone is dropped for ranges
        {"fe80::1%eth0", false, 8, 11},
        {"::ffff:10.1.9.9", false, 7000, 5},   // IPv4-mapped IPv6 matches IPv4 ranges
        {"172.16.5.5", false, 77, 19},
        {"172.32.0.1", false, 1000, 0},
        {"192.168.0.1", false, 1000, 0},       // its range line is not a range
        {"negative", false, -5, 13},
        {"letters", false, 0, 14},
        {"half", false, 500, 15},
        {"noequals", false, 1000, 0},          // a key without a value has none
        {"office", true, 0, 18},
        {"10.9.9.9", false, 500, 4},           // the second [LIMITS] is not read
        {"10.0.0.0/8", false, 500, 4},         // a key that is a range's text matches it by name
        {"group-not-an-address", false, 1000, 0},
        {"1.2.3", false, 1000, 0},
    };
    expect_limits(kSettings, cases, 1000);
    // IPv4 keys are held by IPv4 ranges and by IPv6 ranges written in the
    // mapped form only: "all IPv6 clients" exempts no IPv4 client. IPv4-mapped
    // IPv6 keys, as a server may pass them, are held by both.
    const char wide[] =
        "[LIMITS]\r\n"
        "::/0=unlimited\r\n"             // line 2
        "c::/3=9\r\n"                    // line 3
        "abcd::/16=4\r\n"                // line 4
        "::ffff:0:0/96=6\r\n"            // line 5: the mapped space in hex
        "::ffff:10.0.0.0/104=3\r\n"      // line 6: the mapped form of 10.0.0.0/8
        "::ffff:0.0.0.0/96=2\r\n"        // line 7: every IPv4 address, written so
        "[SETUP]\r\n";
    const Lookup mapped_cases[] = {
        {"1.2.3.4", false, 2, 7},
        {"10.0.0.7", false, 3, 6},
        {"::ffff:1.2.3.4", false, 6, 5},      // /96 in hex comes first among the /96s
        {"::ffff:10.0.0.7", false, 3, 6},
        {"abcd::1", false, 4, 4},
        {"2001:db8::1", true, 0, 2},
    };
    expect_limits(wide, mapped_cases, 1);
    const char all_v6[] = "[LIMITS]\r\n::/0=unlimited\r\n::ffff:0:0/96=5\r\n";
    EXPECT_FALSE(find_day_limit(all_v6, "10.0.0.7", 100).unlimited) << "::/0 exempts no IPv4 key";
    EXPECT_EQ(find_day_limit(all_v6, "10.0.0.7", 100).limit_kib, 100);
    const char plain[] = "[SETUP]\r\nDAILY_KB=5\r\n";
    KeyLimit none = find_day_limit(plain, "10.1.2.3", 5);
    EXPECT_EQ(none.limit_kib, 5);
    EXPECT_EQ(none.line, 0);
}

// [WEEKLY] and [MONTHLY] follow [LIMITS]'s rules, each on its own, in one
// walk: the first section of each kind, in any order and letter case, its
// entry for the key, else the default; "unlimited" there means no window.
TEST(KeyLimits, WindowSectionsByTheSameRules) {
    const char text[] =
        "[SETUP]\r\nDAILY_KB=1000\r\n"
        "[monthly]\r\n10.0.0.0/8=9000\r\npartner=unlimited\r\n"   // lines 3-5
        "[LIMITS]\r\n10.0.0.0/8=500\r\n"                            // lines 6-7
        "[Weekly]\r\n10.1.0.0/16=3000\r\n10.1.2.3=2000\r\n"          // lines 8-10
        "[OTHER]\r\n10.1.2.3=1\r\n"                                 // not a section of limits
        "[WEEKLY]\r\n10.1.2.3=5\r\n";                               // a second [WEEKLY]: not read
    struct Case {
        const char* key;
        KeyLimit day, week, month;
    };
    const Case cases[] = {
        {"10.1.2.3", {false, 500, 7, 8}, {false, 2000, 10, -1}, {false, 9000, 4, 8}},
        {"10.1.9.9", {false, 500, 7, 8}, {false, 3000, 9, 16}, {false, 9000, 4, 8}},
        {"partner", {false, 1000, 0, -1}, {false, 700, 0, -1}, {true, 0, 5, -1}},   // no monthly limit
        {"192.0.2.1", {false, 1000, 0, -1}, {false, 700, 0, -1}, {false, 40000, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const KeyLimit defaults[kLimitSections] = {{false, 1000, 0, -1}, {false, 700, 0, -1}, {false, 40000, 0, -1}};
        KeyLimit got[kLimitSections];
        find_key_limits(text, strlen(text), c.key, defaults, got);
        const KeyLimit* want[kLimitSections] = {&c.day, &c.week, &c.month};
        for (int s = 0; s < kLimitSections; ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(got[s].unlimited, want[s]->unlimited);
            if (!want[s]->unlimited) {
                EXPECT_EQ(got[s].limit_kib, want[s]->limit_kib);
            }
            EXPECT_EQ(got[s].line, want[s]->line);
        }
    }
    // The walk serves each section alone too, as the views and the check read them.
    int weekly = 0;
    each_entry_of(
        text, strlen(text), kWeekLimits, [](const LimitEntry&, void* n) { ++*static_cast<int*>(n); }, &weekly);
    EXPECT_EQ(weekly, 2);
}

// The quick look a request takes at each line of a large section agrees
// with reading every entry whole, for lines built to sit on its edges:
// ranges of another first number with few bits, leading zeros, names that
// begin like numbers, blanks, lines without '=', CR-only and LF-only ends.
// Each line alone, so that its own verdict shows, then all of them.
TEST(KeyLimits, TheQuickLookAgreesWithReadingEveryEntry) {
    const char* const lines[] = {
        "172.16.0.0/24=1",  "0.0.0.0/0=2",     "128.0.0.0/1=3",   "8.0.0.0/7=4",     "11.0.0.0/07=5",
        "12.0.0.0/8=6",     "9.0.0.0/0005=7",  "010.0.0.0/8=8",   "10.0.0.0/8 = 9",  "10.0.0.7=10",
        "1.2.3.4/8x=11",    "99.0.0.0/=12",    "300.0.0.0/1=13",  "1720.0.0.0/1=14", "172.16.0.0/24",
        "  0.0.0.0/0=15",   "abc=16",          "ab::/0=17",       "::ffff:0:0/96=18", "10a=19",
        "1.2.3.4 /4=20",    "5.0.0.0/ 4=21",   "6.0.0.0/4 =22",   "staff=23",        "STAFF=24",
        ";10.0.0.7=25",     "=26",             "7.0.0.0/4\r\n=27", "fe80::/10=28",   "::/0=29",
        "0.0.0.0/4=30",     "8.0.0.0/6=31",    "::ffff:10.0.0.0/104=32", "0:0:0:0:0:ffff:a00:0/104=33",
        "9.0.0.0/7=34",     "2001:db8::/32=35", "10.0.0.7 =36",   "0.0.0.0/00=37",
    };
    const char* const keys[] = {"10.0.0.7", "::ffff:10.0.0.7", "2001:db8::1", "staff", "Staff", "", "8.1.2.3"};
    const KeyLimit defaults[kLimitSections] = {{false, 1000, 0, -1}, {true, 0, 0, -1}, {true, 0, 0, -1}};
    auto expect_agreement = [&](const std::string& text, const char* key) {
        KeyLimit fast[kLimitSections];
        find_key_limits(text.data(), text.size(), key, defaults, fast);
        struct Whole {
            KeyForLimits key;
            KeyLimit best;
            bool exact;
        } whole{key_for_limits(key), defaults[0], false};
        each_entry_of(
            text.data(), text.size(), kDayLimits,
            [](const LimitEntry& e, void* c) {
                auto* w = static_cast<Whole*>(c);
                consider_entry(w->key, e, &w->best, &w->exact);
            },
            &whole);
        EXPECT_EQ(fast[kDayLimits].line, whole.best.line) << key << " over " << text;
        EXPECT_EQ(fast[kDayLimits].limit_kib, whole.best.limit_kib) << key << " over " << text;
    };
    for (const char* end : {"\r\n", "\n", "\r"}) {
        std::string head = std::string("[SETUP]") + end + "[LIMITS]" + end, all = head;
        for (const char* line : lines) all += std::string(line) + end;
        for (const char* key : keys) {
            for (const char* line : lines) {
                expect_agreement(head + line + end, key);
                // with more after it, so the line is looked at sixteen bytes at a time
                expect_agreement(head + line + end + "; more lines of the section follow" + end, key);
            }
            expect_agreement(all, key);
        }
    }
}

TEST(KeyLimits, AddressesAndRanges) {
    struct AddressCase { const char* text; bool ok; };
    const AddressCase addresses[] = {
        {"10.0.0.7", true}, {"255.255.255.255", true}, {"256.0.0.1", false}, {"1.2.3", false},
        {"1.2.3.4.5", false}, {"01.2.3.4", true}, {"::1", true}, {"::", true}, {"1::", true},
        {"1:2:3:4:5:6:7:8", true}, {"1:2:3:4:5:6:7:8:9", false}, {"1::2::3", false}, {":1", false},
        {"1:", false}, {"::ffff:1.2.3.4", true}, {"12345::", false}, {"g::1", false}, {"fe80::1%", false},
        {"fe80::1%7", true}, {"", false}, {"Staff", false},
    };
    for (const AddressCase& c : addresses) {
        IpAddress a;
        EXPECT_EQ(parse_address(c.text, strlen(c.text), &a), c.ok) << c.text;
    }
    IpRange r;
    ASSERT_TRUE(parse_range("10.0.0.1/8", 10, &r));
    EXPECT_TRUE(r.host_bits_set);
    EXPECT_EQ(r.bits, 104);
    IpAddress inside, outside;
    ASSERT_TRUE(parse_address("10.255.0.1", 10, &inside));
    ASSERT_TRUE(parse_address("11.0.0.1", 8, &outside));
    EXPECT_TRUE(range_contains(r, inside));
    EXPECT_FALSE(range_contains(r, outside));
    EXPECT_TRUE(r.holds_ipv4_keys);
    ASSERT_TRUE(parse_range("::/0", 4, &r));
    EXPECT_TRUE(range_contains(r, outside)) << "its bits hold the mapped form";
    EXPECT_FALSE(r.holds_ipv4_keys) << "but not IPv4 keys";
    EXPECT_TRUE(r.overlaps_mapped);
    struct MappedCase { const char* text; bool holds_ipv4; bool overlaps; };
    const MappedCase mapped[] = {
        {"::ffff:10.0.0.0/104", true, false}, {"::ffff:0.0.0.0/96", true, false},
        {"::ffff:0:0/96", false, true},       {"::ffff:a00:0/104", false, true},
        {"::/80", false, true},               {"::/81", false, false},
        {"2001:db8::/32", false, false},      {"::ffff:1.2.3.4/64", false, true},
        {"1.2.3.4/0", true, false},
    };
    for (const MappedCase& c : mapped) {
        ASSERT_TRUE(parse_range(c.text, strlen(c.text), &r)) << c.text;
        EXPECT_EQ(r.holds_ipv4_keys, c.holds_ipv4) << c.text;
        EXPECT_EQ(r.overlaps_mapped, c.overlaps) << c.text;
    }
    for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "fe80::%1/64", "a/8"})
        EXPECT_FALSE(parse_range(bad, strlen(bad), &r)) << bad;
}

}  // namespace
