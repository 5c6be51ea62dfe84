// What the settings take as a table's name: only a plain one reaches the SQL.
#include <gtest/gtest.h>

#include <cstring>

#include "core/ini_file.h"
#include "core/settings.h"

namespace {

TEST(TableNames, OnlyPlainNamesReachTheSql) {
    for (const char* good : {"ipdailylim_usage", "quota.ipdailylim_usage", "T1", "_x"})
        EXPECT_TRUE(is_table_name(good)) << good;
    for (const char* bad : {"", "a.b.c", ".a", "a.", "usage; DROP TABLE x", "a b", "\"quoted\"", "a-b", "t\xc3\xa9"})
        EXPECT_FALSE(is_table_name(bad)) << bad;
}

// [SETUP] as the gate takes it: the first section of the name, in it the
// first line of each key; every key left out, or without '=', its default.
TEST(Setup, TheFirstSectionAndTheFirstKeyDecide) {
    struct Case {
        const char* text;
        int32_t daily;
        const char* server_dir;   // null: its default, that of a file found
        bool log_refusals;
        StoreKind store;
        const char* table;
    };
    const GateSettings d = default_settings();
    const Case cases[] = {
        {"", d.daily_limit_kb, nullptr, false, StoreKind::files, "ipdailylim_usage"},
        {"[SETUP]\r\nDAILY_KB=5\r\nDAILY_KB=7\r\n", 5, nullptr, false, StoreKind::files, "ipdailylim_usage"},
        {"[setup]\nLOG_REFUSALS=1\n[SETUP]\nDAILY_KB=9\nLOG_REFUSALS=0\n", d.daily_limit_kb, nullptr, true,
         StoreKind::files, "ipdailylim_usage"},
        {"DAILY_KB=3\n[OTHER]\nDAILY_KB=4\n[SETUP]\nTOVRIKPATH=C:\\srv\nSTORE=ODBC\nODBC_TABLE=t1\nSTORE=files\n",
         d.daily_limit_kb, "C:\\srv", false, StoreKind::odbc, "t1"},
        {"[SETUP]\nDAILY_KB\nSTORE=sql\n", d.daily_limit_kb, nullptr, false, StoreKind::files, "ipdailylim_usage"},
    };
    for (const Case& c : cases) {
        IniFile file;
        file.read = ReadResult::ok;
        file.text = c.text;
        file.len = strlen(c.text);
        GateSettings s = read_setup(file, nullptr);
        EXPECT_EQ(s.daily_limit_kb, c.daily) << c.text;
        EXPECT_STREQ(s.server_dir, c.server_dir ? c.server_dir : "C:\\Program Files\\TovrikFTPD") << c.text;
        EXPECT_EQ(s.log_refusals, c.log_refusals) << c.text;
        EXPECT_EQ(s.store, c.store) << c.text;
        EXPECT_STREQ(s.odbc_table, c.table) << c.text;
        EXPECT_EQ(s.fallback, StoreFallback::local) << c.text;
    }
}

}  // namespace
