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

bool store_named(const char* text, StoreKind* out) {
    if (equals_nocase(text, "odbc")) return *out = StoreKind::odbc, true;
    if (equals_nocase(text, "files")) return *out = StoreKind::files, true;
    return false;
}

bool fallback_named(const char* text, StoreFallback* out) {
    for (const FallbackName& f : kFallbacks) {
        if (!equals_nocase(text, f.name)) continue;
        *out = f.fallback;
        return true;
    }
    return false;
}

const char* taken_word(StoreFallback fallback, bool allowed, bool undecided) {
    // refuse and allow decide alike whatever came of the request.
    if (fallback != StoreFallback::local) allowed = fallback == StoreFallback::allow;
    for (const TakenWord& t : kTakenWords)
        if (t.fallback == fallback && t.allowed == allowed && t.undecided == undecided) return t.word;
    return kTakenWords[0].word;
}

bool taken_named(const char* taken, size_t len, TakenWord* out) {
    for (const TakenWord& t : kTakenWords) {
        if (strlen(t.word) != len || memcmp(t.word, taken, len) != 0) continue;
        *out = t;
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
