// What the settings take as a table's name: only a plain one reaches the SQL.
#include <gtest/gtest.h>

#include "core/settings.h"

namespace {

TEST(TableNames, OnlyPlainNamesReachTheSql) {
    for (const char* good : {"ipdailylim_usage", "quota.ipdailylim_usage", "T1", "_x"})
        EXPECT_TRUE(is_table_name(good)) << good;
    for (const char* bad : {"", "a.b.c", ".a", "a.", "usage; DROP TABLE x", "a b", "\"quoted\"", "a-b", "t\xc3\xa9"})
        EXPECT_FALSE(is_table_name(bad)) << bad;
}

}  // namespace
