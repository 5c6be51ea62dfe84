// The INI read over arbitrary bytes, and the write read back: whatever the
// text, a key that was set reads back as its value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/ini_file.h"
#include "core/limits.h"
#include "core/utf16.h"

namespace {

struct Slow {
    KeyForLimits key;
    KeyLimit best[kLimitSections];
    bool exact[kLimitSections];
};

const KeyLimit kDefaults[kLimitSections] = {{false, 77, 0, -1}, {true, 0, 0, -1}, {false, 88, 0, -1}};

// Every entry of each section read whole and judged: what the gate's quick
// look must agree with.
void slow_key_limits(const char* text, size_t len, const char* key, KeyLimit out[kLimitSections]) {
    Slow slow{key_for_limits(key), {kDefaults[0], kDefaults[1], kDefaults[2]}, {}};
    each_section_entry(
        text, len,
        [](LimitSection section, const LimitEntry& e, void* context) {
            auto* s = static_cast<Slow*>(context);
            consider_entry(s->key, e, &s->best[section], &s->exact[section]);
        },
        &slow);
    for (int i = 0; i < kLimitSections; ++i) out[i] = slow.best[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t room = size > 0 ? data[0] % 70 : 0;
    char out[80];
    const char* sections[] = {"SETUP", "DAILY", "a b", ""};
    const char* keys[] = {"DAILY_KB", "DL", "TOVRIKPATH", ""};
    for (const char* section : sections)
        for (const char* key : keys) {
            if (ini_find(text, size, section, key, out, room) && room > 0 && strlen(out) >= room) abort();
        }

    // The per-key limit found with the quick look at each line is the one
    // found by reading every entry whole.
    for (const char* key : {"10.0.0.7", "::ffff:10.0.0.7", "fe80::1%2", "staff", "2001:db8::1", "1.2.3.4", ""}) {
        KeyLimit fast[kLimitSections], slow[kLimitSections];
        find_key_limits(text, size, key, kDefaults, fast);
        slow_key_limits(text, size, key, slow);
        for (int i = 0; i < kLimitSections; ++i)
            if (fast[i].line != slow[i].line || fast[i].unlimited != slow[i].unlimited ||
                fast[i].limit_kib != slow[i].limit_kib)
                abort();
    }

    // Any bytes decode as UTF-16 to UTF-8 that survives the trip back whole.
    static char utf8[3 * 4096 + 4], wide[2 * 3 * 4096 + 8], again[3 * 4096 + 4];
    if (size <= 4096) {
        for (bool be : {false, true}) {
            size_t n = utf16_to_utf8(text, size, be, utf8);
            size_t w = utf8_to_utf16(utf8, n, be, wide);
            size_t m = utf16_to_utf8(wide, w, be, again);
            if (m != n || memcmp(utf8, again, n) != 0) abort();
        }
    }

    static char updated[8192];
    size_t len = 0;
    if (size > 4096) return 0;
    for (const char* section : {"DAILY", "SETUP"}) {
        if (!ini_set(text, size, section, "DL", "4294967295", updated, sizeof updated, &len)) abort();
        char back[16];
        if (!ini_find(updated, len, section, "DL", back, sizeof back) || strcmp(back, "4294967295") != 0)
            abort();
    }
    return 0;
}
