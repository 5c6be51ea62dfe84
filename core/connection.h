// The settings' connection string (ODBC=) as text: its values read, and its
// password kept out of every message that may quote it.
#pragma once

#include <cstddef>

// Writes "***" over every occurrence in `text` of the password that
// `connection` holds (PWD= or Password=, plain or in braces), so no message
// of a driver can show it.
void hide_password(const char* connection, char* text);

// The value of `key` (at most 15 letters, any case: "PWD", "DSN", "SERVER")
// in a connection string, braced or plain, as `begin`/`len`; false when it
// has none.
bool connection_value(const char* connection, const char* key, const char** begin, size_t* len);
