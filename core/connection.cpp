#include "core/connection.h"

#include <cstring>

#include "core/text.h"

namespace {

// Every occurrence of the `len` bytes of `secret` in `text` becomes stars
// (as many as fit where it stood, at most three), in place.
void mask(char* text, const char* secret, size_t len) {
    if (len == 0) return;
    size_t n = strlen(text);
    size_t out = 0;
    for (size_t i = 0; i < n;) {
        if (i + len <= n && memcmp(text + i, secret, len) == 0) {
            memcpy(text + out, "***", 3 <= len ? 3 : len);
            out += 3 <= len ? 3 : len;
            i += len;
        } else {
            text[out++] = text[i++];
        }
    }
    text[out] = '\0';
}

bool starts_nocase(const char* text, const char* word) {
    size_t n = strlen(word), have = 0;
    while (have < n && text[have]) ++have;
    return have == n && equals_nocase_n(text, n, word, n);
}

// Where the value after "PWD=" or "PASSWORD=" (any case, blanks before the
// '=') that starts at `p` ends, or null when no such key starts there: a
// braced value at its closing '}' or the text's end, a plain one at ';' or
// the end. A message may quote a connection string that is broken (a brace
// left open, a ';' missing), so this asks nothing of what stands before it.
const char* secret_value_end(const char* p, const char** value) {
    size_t key = starts_nocase(p, "PASSWORD") ? 8 : starts_nocase(p, "PWD") ? 3 : 0;
    if (key == 0) return nullptr;
    const char* q = p + key;
    while (*q == ' ') ++q;
    if (*q != '=') return nullptr;
    ++q;
    while (*q == ' ') ++q;
    *value = q;
    if (*q == '{') {
        ++q;
        while (*q && !(*q == '}' && q[1] != '}')) q += *q == '}' ? 2 : 1;
        return *q ? q + 1 : q;
    }
    while (*q && *q != ';') ++q;
    return q;
}

// Every value of a password key in `text` becomes stars, in place.
void mask_password_keys(char* text) {
    size_t out = 0;
    for (const char* p = text; *p;) {
        const char* value = nullptr;
        const char* end = secret_value_end(p, &value);
        if (!end || end == value) {
            text[out++] = *p++;
            continue;
        }
        size_t head = static_cast<size_t>(value - p), stars = static_cast<size_t>(end - value) < 3 ? 1 : 3;
        memmove(text + out, p, head);
        memcpy(text + out + head, "***", stars);
        out += head + stars;
        p = end;
    }
    text[out] = '\0';
}

}  // namespace

bool connection_value(const char* connection, const char* key, const char** begin, size_t* len) {
    size_t key_len = strlen(key);
    if (key_len >= 16) return false;
    for (const char* p = connection; *p;) {
        while (*p == ' ' || *p == ';') ++p;
        const char* name = p;
        while (*p && *p != '=' && *p != ';') ++p;
        const char* name_end = p;
        while (name_end > name && name_end[-1] == ' ') --name_end;
        if (*p != '=') continue;
        ++p;
        const char* value = p;
        if (*p == '{') {   // braced: "}}" stands for '}'
            ++value;
            ++p;
            while (*p && !(*p == '}' && p[1] != '}')) p += *p == '}' ? 2 : 1;
        } else {
            while (*p && *p != ';') ++p;
        }
        const char* value_end = p;
        if (*p == '}') ++p;
        if (static_cast<size_t>(name_end - name) == key_len) {
            char name_text[16];
            memcpy(name_text, name, key_len);
            name_text[key_len] = '\0';
            if (equals_nocase(name_text, key)) {
                *begin = value;
                *len = static_cast<size_t>(value_end - value);
                return true;
            }
        }
    }
    return false;
}

void hide_password(const char* connection, char* text) {
    for (const char* key : {"PWD", "Password"}) {
        const char* value = nullptr;
        size_t len = 0;
        if (connection && connection_value(connection, key, &value, &len)) mask(text, value, len);
    }
    mask_password_keys(text);
}
