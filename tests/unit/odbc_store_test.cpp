// The database store's pure parts: a key in the table's form and back (a
// long one by its digest), the engines' versions, and the statements in each
// engine's words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/settings.h"
#include "store/odbc/link.h"
#include "store/odbc/odbc_store.h"
#include "store/odbc/session.h"
#include "store/odbc/sha256.h"

namespace {

// The key's form in the table: every key has its own text, none that a
// database could fold into another's (bytes that are not UTF-8, trailing
// blanks), and the views read back the key itself.
TEST(TableKeys, EachKeyItsOwnTextAndBack) {
    struct Case { std::string key; std::string form; };
    const Case cases[] = {
        {"10.0.0.7", "10.0.0.7"},
        {"Staff", "Staff"},
        {"a%3Ab", "a%3Ab"},                                       // '%' inside a plain key stays
        {"\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0", "\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0"},
        {"G\xe4ste", "%G%E4ste"},                                 // legacy code page bytes
        {"G\xf6ste", "%G%F6ste"},
        {"abc ", "%abc%20"},                                      // a trailing blank nobody pads
        {"a b  ", "%a b%20%20"},
        {"%41", "%%2541"},                                        // a key that looks like a form
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},                            // U+FFFD itself is UTF-8
        {"x\xc3", "%x%C3"},                                       // a sequence cut short
        {"a:b ", "%a%3Ab%20"},                                    // file names' escapes, in a form
        {"", ""},
    };
    for (const Case& c : cases) {
        char form[kTableKeyRoom], back[kTableKeyRoom];
        size_t n = 0;
        table_key_form(c.key.c_str(), form);
        EXPECT_EQ(std::string(form), c.form);
        ASSERT_TRUE(key_of_table_form(form, strlen(form), back, &n));
        EXPECT_EQ(std::string(back, n), c.key);
    }
    // Every byte, alone and between letters, comes back as itself.
    for (int b = 1; b < 256; ++b) {
        std::string key = "k" + std::string(1, static_cast<char>(b)) + "k";
        char form[kTableKeyRoom], back[kTableKeyRoom];
        size_t n = 0;
        table_key_form(key.c_str(), form);
        ASSERT_TRUE(key_of_table_form(form, strlen(form), back, &n));
        EXPECT_EQ(std::string(back, n), key) << b;
    }
    // The column's 255 characters, counted after the escapes; a longer key
    // keeps what fits of itself and its digest, so two long keys that differ
    // only past the column still have rows of their own.
    auto form_of = [](const std::string& key) {
        char form[kTableKeyRoom];
        table_key_form(key.c_str(), form);
        return std::string(form);
    };
    auto chars = [](const std::string& text) {
        size_t n = 0;
        for (unsigned char c : text) n += (c & 0xC0) != 0x80;
        return n;
    };
    EXPECT_EQ(form_of(std::string(255, 'k')), std::string(255, 'k'));
    EXPECT_EQ(form_of(std::string(251, 'k') + " "), "%" + std::string(251, 'k') + "%20");   // 255 characters
    const std::string cyrillic = "\xd0\x93";
    std::string long_keys[] = {std::string(256, 'k'), std::string(300, 'k') + "a", std::string(300, 'k') + "b",
                               std::string(252, 'k') + " ", ""};
    for (int i = 0; i < 600; ++i) long_keys[4] += cyrillic;                             // 1200 bytes
    for (const std::string& key : long_keys) {
        std::string form = form_of(key);
        EXPECT_EQ(chars(form), 255u) << key;
        EXPECT_EQ(form[0], '%');
        EXPECT_NE(form.find("%~"), std::string::npos);
        char back[kTableKeyRoom];
        size_t n = 0;
        ASSERT_TRUE(key_of_table_form(form.c_str(), form.size(), back, &n));
        EXPECT_NE(std::string(back, n).find("...~"), std::string::npos);
    }
    EXPECT_NE(form_of(long_keys[1]), form_of(long_keys[2]));
    EXPECT_EQ(form_of(long_keys[1]).substr(0, 189), "%" + std::string(188, 'k'));
    char back[8];
    size_t n = 0;
    EXPECT_FALSE(key_of_table_form("%a%G1", 5, back, &n)) << "not a form the gate writes";
    EXPECT_FALSE(key_of_table_form("%a%4", 4, back, &n));
}

// What --check adds to a failed connection's words: a pooler's answer for
// a database it could not reach is told as that, not as a refused login.
TEST(ConnectHints, EachFailureItsOwnCause) {
    const std::string pooled = "DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;PORT=6432;DATABASE=quota;UID=gate;";
    struct Case { const char* sqlstate; const char* message; const char* hint; };
    const Case cases[] = {
        {"08P01", "ERROR: server login has been failing, try again later (server_login_retry)",
         "; the pooler at 127.0.0.1 port 6432 answered, and the database server behind it did not"},
        {"08P01", "ERROR: pgbouncer cannot connect to server", "; the pooler at 127.0.0.1 port 6432 answered"},
        {"08001", "FATAL: password authentication failed for user \"gate\"",
         "; the database at 127.0.0.1 port 6432 answered and refused the login"},
        {"08001", "could not connect to server: Connection refused", "; nothing answered at 127.0.0.1 port 6432"},
    };
    for (const Case& c : cases) {
        StoreFailure failure{};
        strcpy(failure.sqlstate, c.sqlstate);
        strcpy(failure.message, c.message);
        EXPECT_EQ(connect_hint(pooled, failure).rfind(c.hint, 0), 0u) << c.message << ": " << connect_hint(pooled, failure);
    }
}

TEST(Sha256, KnownDigests) {
    auto hex = [](const std::string& data) {
        uint8_t d[kSha256Bytes];
        sha256(data.data(), data.size(), d);
        std::string out;
        for (uint8_t b : d) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
        return out;
    };
    EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");   // two blocks of padding
    EXPECT_EQ(hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Versions as each engine writes its own, from the forms drivers give.
TEST(EngineVersions, AsTheEngineWritesThem) {
    const struct { DbEngine engine; const char* given; const char* shown; } cases[] = {
        {DbEngine::postgresql, "15.0.18", "15.18"},
        {DbEngine::postgresql, "09.06.0024", "9.6.24"},
        {DbEngine::postgresql, "16.00.0002", "16.2"},
        {DbEngine::mariadb, "10.11.000019", "10.11.19"},
        {DbEngine::mariadb, "10.11.19-MariaDB-0+deb12u1", "10.11.19-MariaDB-0+deb12u1"},
        {DbEngine::mysql, "08.00.0036", "8.0.36"},
        {DbEngine::sqlserver, "16.00.4135", "16.0.4135"},
        {DbEngine::sqlserver, "16.00.4135.4.1", "16.0.4135.4.1"},
        {DbEngine::unknown, "release 7", "release 7"},
        {DbEngine::unknown, "", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        engine_version(c.engine, c.given, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.given;
    }
}

// --create-table's statement and the statements that mend a column, for
// each engine: the key in a binary collation that pads no blanks.
TEST(TableSql, TheTableAndItsMendsInEachEnginesWords) {
    const struct { DbEngine engine; const char* create; const char* key_fix; const char* kib_fix; } cases[] = {
        {DbEngine::postgresql,
         "CREATE TABLE q.usage (usage_key VARCHAR(255) NOT NULL, day DATE NOT NULL, kib BIGINT NOT NULL, "
         "refused BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (usage_key, day))",
         "ALTER TABLE q.usage ALTER COLUMN usage_key TYPE VARCHAR(255)", "ALTER TABLE q.usage ALTER COLUMN kib TYPE BIGINT"},
        {DbEngine::mariadb,
         "CREATE TABLE q.usage (usage_key VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL, "
         "day DATE NOT NULL, kib BIGINT NOT NULL, refused BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (usage_key, day)) ENGINE=InnoDB",
         "ALTER TABLE q.usage MODIFY usage_key VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL",
         "ALTER TABLE q.usage MODIFY kib BIGINT NOT NULL"},
        {DbEngine::mysql,
         "CREATE TABLE q.usage (usage_key VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_bin NOT NULL, "
         "day DATE NOT NULL, kib BIGINT NOT NULL, refused BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (usage_key, day)) ENGINE=InnoDB",
         "ALTER TABLE q.usage MODIFY usage_key VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_bin NOT NULL",
         "ALTER TABLE q.usage MODIFY kib BIGINT NOT NULL"},
        {DbEngine::sqlserver,
         "CREATE TABLE q.usage (usage_key NVARCHAR(255) COLLATE Latin1_General_100_BIN2 NOT NULL, day DATE NOT NULL, "
         "kib BIGINT NOT NULL, refused BIGINT NOT NULL DEFAULT 0, CONSTRAINT pk_usage PRIMARY KEY (usage_key, day))",
         "ALTER TABLE q.usage ALTER COLUMN usage_key NVARCHAR(255) COLLATE Latin1_General_100_BIN2 NOT NULL",
         "ALTER TABLE q.usage ALTER COLUMN kib BIGINT NOT NULL"},
    };
    for (const auto& c : cases) {
        char sql[kTableSqlRoom];
        ASSERT_TRUE(table_sql(TableSql::create, c.engine, "q.usage", sql));
        EXPECT_STREQ(sql, c.create);
        ASSERT_TRUE(column_fix_sql(c.engine, "q.usage", "usage_key", sql));
        EXPECT_STREQ(sql, c.key_fix);
        ASSERT_TRUE(column_fix_sql(c.engine, "q.usage", "kib", sql));
        EXPECT_STREQ(sql, c.kib_fix);
    }
    char sql[kTableSqlRoom];
    ASSERT_TRUE(refused_column_sql(DbEngine::postgresql, "q.usage", sql));
    EXPECT_STREQ(sql, "ALTER TABLE q.usage ADD COLUMN refused BIGINT NOT NULL DEFAULT 0");
    ASSERT_TRUE(refused_column_sql(DbEngine::sqlserver, "q.usage", sql));
    EXPECT_STREQ(sql, "ALTER TABLE q.usage ADD refused BIGINT NOT NULL DEFAULT 0");
    EXPECT_FALSE(table_sql(TableSql::create, DbEngine::unknown, "q.usage", sql));
    EXPECT_FALSE(column_fix_sql(DbEngine::unknown, "q.usage", "kib", sql));
}

}  // namespace
