#include "store/odbc/key_form.h"

#include <cstring>

#include "core/layout.h"
#include "core/text.h"
#include "core/utf16.h"
#include "store/odbc/sha256.h"

namespace {

// A key's form, written unit by unit: a UTF-8 character as it is, or a byte
// as '%' and two hex digits; it counts the characters the column holds.
struct FormWriter {
    char* out;
    size_t len = 0, chars = 0;
    bool put(const char* unit, size_t n, size_t count, size_t max_chars) {
        if (chars + count > max_chars || len + n >= kTableKeyRoom) return false;
        memcpy(out + len, unit, n);
        len += n;
        chars += count;
        return true;
    }
    bool put_byte(unsigned char c, size_t max_chars) {
        char unit[3];
        put_percent_escape(c, unit);
        return put(unit, 3, 3, max_chars);
    }
};

// The characters a long key's form keeps of the key before its digest:
// with '%', "%~" and 64 hex digits the form fills the column.
constexpr size_t kLongKeyHead = kTableKeyChars - 1 - 2 - 2 * kSha256Bytes;

// Writes the key's units into `w` up to `max_chars`: as they are for a
// plain key, else with the bytes a database could fold escaped. False when
// the key did not fit whole.
bool put_units(const char* key, size_t len, bool as_is, size_t blanks, size_t max_chars, FormWriter* w) {
    for (size_t i = 0; i < len;) {
        size_t n = utf8_char_length(key + i, len - i);
        unsigned char c = static_cast<unsigned char>(key[i]);
        bool escaped = !as_is && (n == 0 || (n == 1 && key_byte_is_escaped(c)) || i >= len - blanks);
        if (escaped ? !w->put_byte(c, max_chars) : !w->put(key + i, n, 1, max_chars)) return false;
        i += escaped ? 1 : n;
    }
    return true;
}

}  // namespace

void table_key_form(const char* usage_key, char* out) {
    size_t len = strlen(usage_key), plain = 0;   // `plain`: how far the key is UTF-8
    while (plain < len) {
        size_t n = utf8_char_length(usage_key + plain, len - plain);
        if (n == 0) break;
        plain += n;
    }
    size_t blanks = 0;
    while (blanks < len && usage_key[len - 1 - blanks] == ' ') ++blanks;
    bool as_is = plain == len && blanks == 0 && usage_key[0] != '%';
    FormWriter w{out};
    bool whole = (as_is || w.put("%", 1, 1, kTableKeyChars)) &&
                 put_units(usage_key, len, as_is, blanks, kTableKeyChars, &w);
    if (!whole) {
        // Too long for the column: '%', as much of the escaped key as fits,
        // "%~" and the SHA-256 of the whole key, so each key keeps a text
        // of its own (the escape never writes "%~").
        w = FormWriter{out};
        (void)w.put("%", 1, 1, kTableKeyChars);
        (void)put_units(usage_key, len, false, blanks, 1 + kLongKeyHead, &w);
        uint8_t digest[kSha256Bytes];
        sha256(usage_key, len, digest);
        char tail[2 + 2 * kSha256Bytes] = {'%', '~'};
        for (size_t i = 0; i < kSha256Bytes; ++i) {
            tail[2 + 2 * i] = kHexDigits[digest[i] >> 4];
            tail[3 + 2 * i] = kHexDigits[digest[i] & 15];
        }
        if (!w.put(tail, sizeof tail, sizeof tail, kTableKeyChars)) w.len = 0;   // never: the head left room
    }
    out[w.len] = '\0';
}

bool key_of_table_form(const char* stored, size_t n, char* out, size_t* out_len) {
    *out_len = 0;
    if (n == 0 || stored[0] != '%') {
        memcpy(out, stored, n);
        out[n] = '\0';
        *out_len = n;
        return true;
    }
    size_t o = 0;
    for (size_t i = 1; i < n; ++i) {
        if (stored[i] != '%') {
            out[o++] = stored[i];
            continue;
        }
        // A long key's digest: shown by its first digits, after a mark.
        if (i + 1 < n && stored[i + 1] == '~') {
            if (n - i - 2 != 2 * kSha256Bytes) return false;
            for (size_t j = i + 2; j < n; ++j)
                if (upper_hex_value(stored[j]) < 0) return false;
            memcpy(out + o, "...~", 4);
            memcpy(out + o + 4, stored + i + 2, 12);
            o += 16;
            break;
        }
        int value = i + 2 < n ? percent_escaped(stored + i) : -1;
        if (value < 0) return false;
        out[o++] = static_cast<char>(value);
        i += 2;
    }
    out[o] = '\0';
    *out_len = o;
    return true;
}

bool odbc_set_key(const char* usage_key, OdbcKey* key, StoreFailure* failure) {
    key->bytes = 0;
    table_key_form(usage_key, key->form);
    size_t units = to_sqlwchar(key->form, key->text, sizeof key->text / sizeof key->text[0]);
    key->bytes = static_cast<SQLLEN>(units * sizeof(SQLWCHAR));
    if (units != 0 || key->form[0] == '\0') return true;
    odbc_fail(failure, "22001", "the key is too long for the table");
    return false;
}

bool odbc_bind_key(const OdbcSession& s, SQLUSMALLINT n, OdbcKey* key) {
    return odbc_bind_text(s, n, key->text, static_cast<SQLLEN>(sizeof key->text), &key->bytes, kTableKeyChars);
}
