// The database store's pure parts: the password kept out of every message,
// and the table names it agrees to put into SQL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gate/settings.h"
#include "gate/odbc_session.h"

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
    };
    for (const Case& c : cases) {
        char text[128];
        strcpy(text, c.message);
        hide_password(c.connection, text);
        EXPECT_STREQ(text, c.want) << c.connection;
    }
}

TEST(TableNames, OnlyPlainNamesReachTheSql) {
    for (const char* good : {"ipdailylim_usage", "quota.ipdailylim_usage", "T1", "_x"})
        EXPECT_TRUE(is_table_name(good)) << good;
    for (const char* bad : {"", "a.b.c", ".a", "a.", "usage; DROP TABLE x", "a b", "\"quoted\"", "a-b", "t\xc3\xa9"})
        EXPECT_FALSE(is_table_name(bad)) << bad;
}

}  // namespace
