#include "core/vocabulary.h"

#include <cstring>

#include "core/text.h"

namespace {

struct FallbackName {
    StoreFallback fallback;
    const char* name;
};
constexpr FallbackName kFallbacks[] = {
    {StoreFallback::local, "local"}, {StoreFallback::refuse, "refuse"}, {StoreFallback::allow, "allow"}};

}  // namespace

const char* fallback_name(StoreFallback fallback) {
    for (const FallbackName& f : kFallbacks)
        if (f.fallback == fallback) return f.name;
    return kFallbacks[0].name;
}

bool fallback_named(const char* text, StoreFallback* out) {
    for (const FallbackName& f : kFallbacks) {
        if (!equals_nocase(text, f.name)) continue;
        *out = f.fallback;
        return true;
    }
    return false;
}

namespace {

struct UndecidedName {
    StoreFallback fallback;
    bool allowed;
    const char* name;
};
constexpr UndecidedName kUndecided[] = {{StoreFallback::refuse, false, "unknown-refuse"},
                                        {StoreFallback::allow, true, "unknown-allow"},
                                        {StoreFallback::local, true, "unknown-local"},
                                        {StoreFallback::local, false, "unknown-local-refused"}};

}  // namespace

const char* undecided_taken(StoreFallback fallback, bool allowed) {
    for (const UndecidedName& u : kUndecided)
        if (u.fallback == fallback && (u.allowed == allowed || fallback != StoreFallback::local)) return u.name;
    return kUndecided[0].name;
}

bool is_undecided_taken(const char* taken, size_t len, bool* counted_here) {
    for (const UndecidedName& u : kUndecided) {
        if (strlen(u.name) != len || memcmp(u.name, taken, len) != 0) continue;
        *counted_here = u.fallback == StoreFallback::local && u.allowed;
        return true;
    }
    return false;
}

const char* refusal_kind(bool group, RefusedBy by) {
    switch (by) {
        case RefusedBy::week: return group ? "group-weekly" : "per-ip-weekly";
        case RefusedBy::month: return group ? "group-monthly" : "per-ip-monthly";
        case RefusedBy::store: return "fallback-refuse";
        case RefusedBy::none:
        case RefusedBy::day: break;
    }
    return group ? "group" : "per-ip";
}

RefusedBy refused_by_kind(const char* kind, size_t len) {
    for (RefusedBy by : {RefusedBy::day, RefusedBy::week, RefusedBy::month, RefusedBy::store})
        for (bool group : {false, true}) {
            const char* name = refusal_kind(group, by);
            if (strlen(name) == len && memcmp(name, kind, len) == 0) return by;
        }
    return RefusedBy::none;
}
