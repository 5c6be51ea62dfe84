// The connection string's text: no password of it in any message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/connection.h"

namespace {

TEST(Password, NeverInAMessage) {
    struct Case { const char* connection; const char* message; const char* want; };
    const Case cases[] = {
        {"DSN=x;UID=gate;PWD=S3cret;", "login for gate with S3cret failed", "login for gate with *** failed"},
        {"DSN=x;pwd=S3cret", "S3cret S3cret", "*** ***"},                               // any case, every time
        {"DRIVER={d};Password={a;b}}c};UID=u", "bad password a;b}}c here", "bad password *** here"},
        {"DSN=x; PWD = spaced ;", "no  spaced  here", "no *** here"},                   // the value as written, blanks too
        {"DSN=x;PWD=ab", "a b ab abab", "a b ** ****"},                                 // never longer than it was
        {"DSN=x;UID=gate", "nothing to hide", "nothing to hide"},
        {"DSN=x;PWD=", "empty password", "empty password"},
        // Broken strings, quoted back by a driver: a brace left open, a ';'
        // missing before the key. Whatever follows the key goes.
        {"DRIVER={PostgreSQL Unicode;SERVER=h;PWD=S3cret", "can't load DRIVER={PostgreSQL Unicode;SERVER=h;PWD=S3cret",
         "can't load DRIVER={PostgreSQL Unicode;SERVER=h;PWD=***"},
        {"DSN=x;UID=gatePWD=S3cret;", "user gatePWD=S3cret; unknown", "user gatePWD=***; unknown"},
        {"", "string DSN=x;password = {open;secret", "string DSN=x;password = ***"},
        {"", "Pwd=a}}b};rest", "Pwd=***;rest"},
        {"", "PASSWORD=x;", "PASSWORD=*;"},
        {"", "password authentication failed", "password authentication failed"},
    };
    for (const Case& c : cases) {
        char text[128];
        strcpy(text, c.message);
        hide_password(c.connection, text);
        EXPECT_STREQ(text, c.want) << c.connection;
    }
}

}  // namespace
