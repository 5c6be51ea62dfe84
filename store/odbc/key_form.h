// A key as the table keeps it: its form in the column usage_key, read back,
// and bound as a statement's parameter.
#pragma once

#include <cstddef>

#include "store/odbc/session.h"

// The key's column holds kTableKeyChars characters.
constexpr size_t kTableKeyChars = 255;
constexpr size_t kTableKeyRoom = 4 * kTableKeyChars + 1;

// The key as the table keeps it, into `out` (kTableKeyRoom): as the server
// passed it when it is UTF-8, does not end in a blank and does not begin
// with '%'; any other key as '%' followed by the key with '%', the bytes
// that are escaped in file names, every byte that is not part of a UTF-8
// character and its trailing blanks written as '%' and two upper-case hex
// digits. No database can fold two keys into one that way: none sees bytes
// it would replace or blanks it would pad, and the two forms never meet (a
// plain key never begins with '%'). A form longer than the column's
// kTableKeyChars characters is cut to what fits with "%~" and the SHA-256 of
// the whole key in 64 hex digits after it, so every key the gate can be
// given has a row of its own.
void table_key_form(const char* usage_key, char* out);

// The key that a stored text of `n` bytes stands for, into `out` (n + 1
// bytes always do): the text itself, or what its '%' form was made from (a
// long key's head with "...~" and the first 12 digits of its digest).
// False for a '%' text the gate could not have written (it is then shown as
// it stands).
bool key_of_table_form(const char* stored, size_t n, char* out, size_t* out_len);

// The key as a statement's parameter, and its form in UTF-8.
struct OdbcKey {
    SQLWCHAR text[2 * kTableKeyChars + 1];
    SQLLEN bytes;
    char form[kTableKeyRoom];
};
// The key's table form as a parameter; false, with `failure` told, when
// the driver's text can't hold it.
bool odbc_set_key(const char* usage_key, OdbcKey* key, StoreFailure* failure);
bool odbc_bind_key(const OdbcSession& s, SQLUSMALLINT n, OdbcKey* key);
