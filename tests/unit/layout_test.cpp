// The gate's names on disk: keys escaped and read back over every byte,
// statistics file names formed and parsed, temporaries, the refusal log, and
// the lock slot of each spelling of a key.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>
#include <string>

#include "core/layout.h"
#include "stat/names.h"
#include "store/files/names.h"
#include "core/text.h"
#include "platform/winops.h"

namespace {

// Two keys share a slot exactly where the file system keeps them in one file:
// on Windows every pair below (NTFS folds letter case beyond ASCII), on POSIX
// none (names are bytes).
TEST(LockSlot, KeysInOneFileShareASlot) {
    struct Pair { const char* a; const char* b; };
    const Pair pairs[] = {
        {"Staff", "staff"},
        {"STAFF", "sTaFf"},
        {"\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0", "\xd0\xb3\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0"},   // Группа, группа
        {"\xce\x9f\xce\xbc\xce\xac\xce\xb4\xce\xb1", "\xce\xbf\xce\xbc\xce\xac\xce\xb4\xce\xb1"},                     // Ομάδα, ομάδα
        {"G\xc3\xa4ste", "G\xc3\x84STE"},                                                             // Gäste, GÄSTE
    };
    const bool folds = os_name_units("\xc3\xa9") == 1;   // Windows counts UTF-16 units
    for (const Pair& p : pairs) {
        char fa[kPathRoom], fb[kPathRoom];
        ASSERT_TRUE(os_fold_name(p.a, fa, sizeof fa)) << p.a;
        ASSERT_TRUE(os_fold_name(p.b, fb, sizeof fb)) << p.b;
        EXPECT_EQ(std::string(fa) == fb, folds) << p.a << " / " << p.b;
        EXPECT_EQ(lock_slot(p.a) == lock_slot(p.b), folds) << p.a << " / " << p.b;
    }
    EXPECT_NE(lock_slot("staff"), lock_slot("stuff"));
    EXPECT_NE(lock_slot("10.0.0.7"), lock_slot("10.0.0.8"));
    EXPECT_LT(lock_slot("\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0"), 1u << 20);
    EXPECT_LT(lock_slot("\xff not UTF-8"), 1u << 20) << "taken as it is";
}

TEST(EncodeKey, PlainNamesStayAndSpecialBytesAreEscaped) {
    struct Case { const char* key; const char* want; };
    const Case cases[] = {
        {"10.0.0.7", "10.0.0.7"},
        {"staff-group_2 x", "staff-group_2 x"},
        {"..", ".."},
        {"::1", "%3A%3A1"},
        {"fe80::1%12", "fe80%3A%3A1%2512"},
        {"%3A", "%253A"},              // never the same name as ":"
        {"a\\b/c", "a%5Cb%2Fc"},
        {"*?\"<>|", "%2A%3F%22%3C%3E%7C"},
        {"\x01\x1f\x7f", "%01%1F\x7f"},
        {"\xe4", "\xe4"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[kPathRoom];
        ASSERT_TRUE(encode_key(c.key, out, sizeof out)) << c.key;
        EXPECT_STREQ(out, c.want);
    }
    char small[4];
    EXPECT_TRUE(encode_key("abc", small, sizeof small));
    EXPECT_FALSE(encode_key("ab:", small, sizeof small));
    EXPECT_STREQ(small, "") << "an encoding that does not fit is not cut";
}

TEST(StatsPath, IsFormedWholeOrNotAtAll) {
    CivilDate date{2026, 3, 5};
    char out[kPathRoom];
    ASSERT_TRUE(make_stats_path("C:\\ftp\\Daily_IP_Stat", "10.0.0.7", date, out));
    EXPECT_STREQ(out, "C:\\ftp\\Daily_IP_Stat\\IPS-10.0.0.7-2026-03-05.ini");
    EXPECT_FALSE(make_stats_path("C:\\ftp\\Daily_IP_Stat", std::string(230, 'k').c_str(), date, out));
    EXPECT_STREQ(out, "");
    // The name is counted as its file system counts it: in UTF-16 units on
    // Windows, in bytes (at most 255 for one name) on POSIX.
    const bool counts_bytes = os_name_units("\xc3\xa9") == 2;
    std::string cyrillic;
    for (int i = 0; i < 150; ++i) cyrillic += "\xd0\x96";   // 150 characters in 300 bytes
    EXPECT_EQ(make_stats_path("C:\\ftp\\Daily_IP_Stat", cyrillic.c_str(), date, out), !counts_bytes);
    std::string katakana;
    for (int i = 0; i < 79; ++i) katakana += "\xe3\x82\xb0";   // 237 bytes: a name of 256
    EXPECT_EQ(make_stats_path("C:\\ftp\\Daily_IP_Stat", katakana.c_str(), date, out), !counts_bytes);
    katakana.resize(78 * 3);                              // a name of 253 bytes
    EXPECT_TRUE(make_stats_path("C:\\ftp\\Daily_IP_Stat", katakana.c_str(), date, out));
    for (int i = 0; i < 80; ++i) cyrillic += "\xd0\x96";
    EXPECT_FALSE(make_stats_path("C:\\ftp\\Daily_IP_Stat", cyrillic.c_str(), date, out));
}

// Every byte alone and in company: the name is the gate's, reads back as
// the key, and holds nothing the file system reads specially.
TEST(KeyNames, EveryByteRoundTrips) {
    for (int c = 1; c < 256; ++c) {
        std::string key = "k" + std::string(1, static_cast<char>(c)) + "%" + std::string(1, static_cast<char>(c));
        char encoded[64], back[64];
        ASSERT_TRUE(encode_key(key.c_str(), encoded, sizeof encoded)) << c;
        for (const char* p = encoded; *p; ++p) EXPECT_FALSE(is_name_special(static_cast<unsigned char>(*p))) << c;
        ASSERT_TRUE(is_key_encoding(encoded, strlen(encoded))) << c;
        ASSERT_TRUE(decode_key(encoded, strlen(encoded), back, sizeof back)) << c;
        EXPECT_EQ(std::string(back), key) << c;
    }
    char out[64];
    for (const char* bad : {"a%3a", "a%41", "a:b", "a%00", "a%", "a%4", "%zz"})
        EXPECT_FALSE(decode_key(bad, strlen(bad), out, sizeof out)) << bad << " is not what the gate writes";
    EXPECT_FALSE(decode_key("abc", 3, out, 3)) << "no room: refused, never cut";
}

TEST(StatsNames, FormedAndParsedFromTheEnd) {
    struct Case { const char* name; bool ok; const char* key; CivilDate day; };
    const Case cases[] = {
        {"IPS-10.0.0.7-2026-12-21.ini", true, "10.0.0.7", {2026, 12, 21}},
        {"IPS-a-b-c-2026-01-02.ini", true, "a-b-c", {2026, 1, 2}},
        {"IPS-2026-01-01-2026-01-02.ini", true, "2026-01-01", {2026, 1, 2}},
        {"IPS-%3A%3A1-2026-12-21.ini", true, "::1", {2026, 12, 21}},
        {"IPS-fe80%3A%3A1%2512-2026-12-21.ini", true, "fe80::1%12", {2026, 12, 21}},
        {"IPS--2026-12-21.ini", false, "", {}},              // no key
        {"IPS-x-2026-13-01.ini", false, "", {}},             // no such month
        {"IPS-x-2026-02-30.ini", false, "", {}},
        {"IPS-x-2028-02-29.ini", true, "x", {2028, 2, 29}},
        {"IPS-x-2026-1-01.ini", false, "", {}},
        {"IPS-x-2026-12-21.ini.~4242", false, "", {}},       // a killed run's temporary
        {"IPS-bad%zz-2026-12-21.ini", false, "", {}},
        {"IPS-a:b-2026-12-21.ini", false, "", {}},           // ':' always is escaped
        {"ips-x-2026-12-21.ini", false, "", {}},
        {"IpDailyLim.lock", false, "", {}},
        {"IPS-x-2026-12-21.txt", false, "", {}},
    };
    for (const Case& c : cases) {
        CivilDate day{};
        size_t key_len = 0;
        ASSERT_EQ(parse_stats_name(c.name, strlen(c.name), &day, &key_len), c.ok) << c.name;
        if (!c.ok) continue;
        char key[64], name[kPathRoom];
        ASSERT_TRUE(decode_key(c.name + kStatsNameHead, key_len, key, sizeof key));
        EXPECT_STREQ(key, c.key);
        EXPECT_EQ(day.year * 10000 + day.month * 100 + day.day, c.day.year * 10000 + c.day.month * 100 + c.day.day);
        ASSERT_TRUE(make_stats_name(key, day, name));
        EXPECT_STREQ(name, c.name) << "formed back the same";
    }
}

TEST(GateNames, TemporariesLockAndLogStayInTheirFolder) {
    char out[kPathRoom];
    ASSERT_TRUE(make_settings_path("C:\\ftp", out));
    EXPECT_STREQ(out, "C:\\ftp\\IpDailyLim.ini");
    ASSERT_TRUE(make_stats_dir("C:\\ftp", out));
    EXPECT_STREQ(out, "C:\\ftp\\Daily_IP_Stat");
    ASSERT_TRUE(make_lock_path("C:\\ftp\\Daily_IP_Stat", out));
    EXPECT_STREQ(out, "C:\\ftp\\Daily_IP_Stat\\IpDailyLim.lock");
    ASSERT_TRUE(make_temp_path("C:\\s", 0xabc, true, out));
    EXPECT_STREQ(out, "C:\\s\\IPS~00abc.tmp");
    ASSERT_TRUE(make_temp_path("C:\\s", 0xabc, false, out));
    EXPECT_EQ(std::string(out).rfind("C:\\s\\IPS~p", 0), 0u);
    ASSERT_TRUE(make_refusal_log_path("C:\\s", {2026, 3, 5}, out));
    EXPECT_STREQ(out, "C:\\s\\refused-2026-03-05.log");
    CivilDate day{};
    EXPECT_TRUE(parse_refusal_log_name("refused-2026-03-05.log", &day));
    EXPECT_EQ(day.day, 5);
    EXPECT_FALSE(parse_refusal_log_name("refused-2026-02-30.log", &day));
    EXPECT_FALSE(parse_refusal_log_name("refused-2026-12-21.txt", &day));
    EXPECT_TRUE(is_temporary_name("IPS~p1f3a.tmp"));
    EXPECT_FALSE(is_temporary_name("notes.txt"));
    EXPECT_TRUE(is_temporary_name("IPS~00abc.tmp"));
    EXPECT_TRUE(is_temporary_name("IPS-x-2026-12-21.ini.~4242"));
    EXPECT_FALSE(is_temporary_name("IPS-x-2026-12-21.ini"));
    // Every name the gate forms under a folder of the longest length still
    // fits with its temporary: the temporary is never the one that fails.
    std::string deep(200, 'd');
    ASSERT_TRUE(make_stats_path(deep.c_str(), "k", {2026, 1, 1}, out));
    EXPECT_TRUE(make_temp_path(deep.c_str(), 0xfffff, true, out));
    EXPECT_FALSE(make_stats_dir(std::string(250, 'd').c_str(), out));
    EXPECT_STREQ(out, "") << "a path that does not fit is empty, never cut";
}

// The names beside the gate's own: the reply the server reads, the lock's
// replacement, IpDailyStat's write probe and its page's temporary.
TEST(GateNames, RepliesProbesAndReplacements) {
    char out[kPathRoom];
    ASSERT_TRUE(make_reply_path("C:\\TovrikFTPD", "17", out));
    EXPECT_STREQ(out, "C:\\TovrikFTPD\\output\\ask-onFilePreDownload.17");
    ASSERT_TRUE(make_reply_folder("C:\\TovrikFTPD", out));
    EXPECT_STREQ(out, "C:\\TovrikFTPD\\output");
    for (const char* bad : {"", "a\\b", "..\\x", "a:b", "x*", "a\x01"}) {
        EXPECT_FALSE(make_reply_path("C:\\TovrikFTPD", bad, out)) << bad;
        EXPECT_STREQ(out, "");
    }
    EXPECT_FALSE(make_reply_path(std::string(240, 'd').c_str(), "17", out)) << "too long: no reply, never a cut one";
    char pid[16];
    snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(os_process_id()));
    char temp[kLockTempRoom];
    ASSERT_TRUE(make_lock_temp_path("C:\\s\\IpDailyLim.lock", temp, sizeof temp));
    EXPECT_EQ(std::string(temp), std::string("C:\\s\\IpDailyLim.lock~") + pid);
    std::string deep_lock = std::string(240, 'd') + "\\IpDailyLim.lock";
    EXPECT_TRUE(make_lock_temp_path(deep_lock.c_str(), temp, sizeof temp)) << "wherever the lock fits";
    char probe[4096];
    ASSERT_TRUE(make_write_probe_path("C:\\s", probe, sizeof probe));
    EXPECT_EQ(std::string(probe), "C:\\s\\IpDailyStat-check-" + std::to_string(os_process_id()) + ".tmp");
    EXPECT_EQ(page_temp_path("C:\\web\\quota.html"), "C:\\web\\quota.html.~" + std::to_string(os_process_id()));
}

}  // namespace
