// INI reading rules over fixture files (each named for the rule it shows), and
// round trips of the INI write.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/ini.h"
#include "core/ini_file.h"
#include "core/utf16.h"
#include "harness/ini_read.h"
#include "harness/test_paths.h"
#include "platform/winops.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using testing_paths::fixture;
using testing_paths::ScopedDir;
using testing_paths::slurp;
using testing_paths::spit;

struct ReadCase {
    const char* file;
    const char* section;
    const char* key;
    size_t room;
    const char* want;  // "<default>" when the look-up must give the fallback
};

const ReadCase kReadCases[] = {
    {"names_ignore_case.ini", "SETUP", "DAILY_KB", 32, "500"},
    {"names_ignore_case.ini", "setup", "TOVRIKPATH", 256, "C:\\srv"},
    {"blanks_around_names_and_values.ini", "SETUP", "DAILY_KB", 32, "500"},
    {"blanks_around_names_and_values.ini", "SETUP", "TOVRIKPATH", 256, "C:\\with inner  blanks"},
    {"one_pair_of_quotes_removed.ini", "SETUP", "DQ", 256, "C:\\Program Files\\x"},
    {"one_pair_of_quotes_removed.ini", "SETUP", "SQ", 256, "abc"},
    {"one_pair_of_quotes_removed.ini", "SETUP", "MIXED", 256, "\"abc'"},
    {"one_pair_of_quotes_removed.ini", "SETUP", "ONE", 256, "\""},
    {"one_pair_of_quotes_removed.ini", "SETUP", "INNER", 256, "a\"b\"c"},
    {"one_pair_of_quotes_removed.ini", "SETUP", "PADDED", 256, " padded "},
    {"one_pair_of_quotes_removed.ini", "SETUP", "EMPTYQ", 256, ""},
    {"comment_lines_only.ini", "SETUP", "DAILY_KB", 32, "500 ; not a comment"},
    {"first_section_of_a_name_only.ini", "SETUP", "TOVRIKPATH", 256, "C:\\first"},
    {"first_section_of_a_name_only.ini", "SETUP", "DAILY_KB", 32, "<default>"},
    {"first_section_of_a_name_only.ini", "OTHER", "X", 32, "1"},
    {"first_key_wins.ini", "DAILY", "DL", 64, "5"},
    {"key_without_equals_has_no_value.ini", "SETUP", "DAILY_KB", 32, "<default>"},
    {"key_without_equals_has_no_value.ini", "SETUP", "TOVRIKPATH", 256, "C:\\srv"},
    {"line_ends_mixed.ini", "A", "K1", 32, "1"},
    {"line_ends_mixed.ini", "A", "K2", 32, "2"},
    {"line_ends_mixed.ini", "A", "K3", 32, "3"},
    {"line_ends_mixed.ini", "A", "K4", 32, "4"},
    {"empty_values.ini", "SETUP", "DAILY_KB", 32, ""},
    {"empty_values.ini", "SETUP", "TOVRIKPATH", 256, ""},
    {"keys_before_any_section.ini", "SETUP", "DAILY_KB", 32, "<default>"},
    {"keys_before_any_section.ini", "SETUP", "X", 32, "2"},
    {"text_after_section_bracket.ini", "SETUP", "DAILY_KB", 32, "5"},
    {"section_header_without_bracket.ini", "SETUP", "DAILY_KB", 32, "<default>"},
    {"section_header_without_bracket.ini", "DAILY", "DL", 32, "3"},
    {"long_value.ini", "DAILY", "DL", 64, "1234567890123"},
    {"long_value.ini", "DAILY", "DL", 5, "1234"},
    {"long_value.ini", "DAILY", "dl", 1, ""},
    {"long_value.ini", "NOPE", "DL", 64, "<default>"},
    {"no_such_file.ini", "DAILY", "DL", 64, "<default>"},
    {"ctrl_z_is_a_blank.ini", "SETUP", "TOVRIKPATH", 256, "C:\\srv"},
    {"ctrl_z_is_a_blank.ini", "SETUP", "DAILY_KB", 32, "5"},
};

// Files whose bytes are not plain 8-bit text: read as UTF-8 on every platform.
const ReadCase kEncodedCases[] = {
    {"utf8_bom_is_skipped.ini", "SETUP", "DAILY_KB", 32, "7"},
    {"utf8_bom_is_skipped.ini", "SETUP", "TOVRIKPATH", 256, "C:\\G\xc3\xa4ste"},
    {"utf16le_with_bom.ini", "SETUP", "DAILY_KB", 32, "9"},
    {"utf16le_with_bom.ini", "SETUP", "TOVRIKPATH", 256,
     "C:\\G\xc3\xa4ste\\\xe3\x82\xb0\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97"},
    {"utf16be_with_bom.ini", "SETUP", "DAILY_KB", 32, "9"},
    {"utf16be_with_bom.ini", "SETUP", "TOVRIKPATH", 256,
     "C:\\G\xc3\xa4ste\\\xe3\x82\xb0\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97"},
};

constexpr char kFallback[] = "<default>";

// Our own reader over the bytes of each fixture.
TEST(IniFind, FollowsTheWindowsReadingRules) {
    for (const ReadCase& c : kReadCases) {
        std::string text = slurp(fixture(c.file));
        char out[256] = "<default>";
        (void)ini_find(text.data(), text.size(), c.section, c.key, out, c.room);
        EXPECT_STREQ(out, c.want) << c.file << " [" << c.section << "] " << c.key;
    }
}

// The same table through the walk that reads many keys of a section at
// once (the settings' [SETUP]), with every other case's key beside it.
TEST(IniFindKeys, FollowsTheSameRules) {
    for (const ReadCase& c : kReadCases) {
        std::string text = slurp(fixture(c.file));
        const char* keys[] = {"NOT_THERE", c.key, "DAILY_KB"};
        IniValue values[3];
        ini_find_keys(text.data(), text.size(), c.section, keys, 3, values);
        char out[256] = "<default>";
        if (values[1].has_value) ini_copy_value(values[1].value, values[1].len, out, c.room);
        EXPECT_STREQ(out, c.want) << c.file << " [" << c.section << "] " << c.key;
        EXPECT_FALSE(values[0].has_value) << c.file;
    }
}

std::string want_cut(const ReadCase& c) {
    std::string want = c.want;
    if (want == kFallback && c.room < sizeof kFallback) want = want.substr(0, c.room - 1);
    return want;
}

// The gate's read of a file, on every platform, with every encoding it knows.
// A line ends at its first CR or LF wherever it falls in the eight bytes the
// scan reads at a time, and CR LF is one line end; a last line needs none.
TEST(IniLines, EndAtTheFirstCrOrLfAnywhere) {
    for (size_t at = 0; at < 20; ++at) {
        for (const char* end : {"\n", "\r", "\r\n", ""}) {
            std::string text = std::string(at, 'x') + end + "next";
            if (!*end) text = std::string(at, 'x');
            SCOPED_TRACE(std::to_string(at) + " bytes, then " + (end[0] == '\r' ? (end[1] ? "CR LF" : "CR") : end[0] ? "LF" : "the end"));
            size_t content = 99;
            size_t next = ini_split_line(text.data(), text.size(), 0, &content);
            EXPECT_EQ(content, at);
            EXPECT_EQ(next, at + strlen(end));
            // A byte past the end of the text is never read as its line end.
            std::string padded = text + "\n";
            EXPECT_EQ(ini_split_line(padded.data(), text.size(), 0, &content), *end ? at + strlen(end) : at);
        }
    }
    const char mixed[] = "a\x0b\x0c\t\x0e\rb";   // bytes near CR and LF are not line ends
    size_t content = 0;
    EXPECT_EQ(ini_split_line(mixed, strlen(mixed), 0, &content), 6u);
    EXPECT_EQ(content, 5u);
}

TEST(ProfileRead, ReadsFilesAsTheGateDoes) {
    std::vector<ReadCase> all(std::begin(kReadCases), std::end(kReadCases));
    all.insert(all.end(), std::begin(kEncodedCases), std::end(kEncodedCases));
    {
        for (const ReadCase& c : all) {
            char out[256] = "untouched";
            read_key(fixture(c.file).c_str(), c.section, c.key, kFallback, out, c.room);
            EXPECT_EQ(std::string(out), want_cut(c)) << c.file << " [" << c.section << "] " << c.key;
        }
    }
}

#ifdef _WIN32
// Windows' own reader is the oracle: every 8-bit fixture reads the same
// through it, and the UTF-16 ones through its wide form. (It does not skip a
// UTF-8 byte-order mark; that is the fault the gate's reader mends.)
TEST(ProfileRead, AgreesWithTheWindowsReader) {
    for (const ReadCase& c : kReadCases) {
        char out[256] = "untouched";
        GetPrivateProfileStringA(c.section, c.key, kFallback, out, static_cast<DWORD>(c.room),
                                 fixture(c.file).c_str());
        EXPECT_EQ(std::string(out), want_cut(c)) << c.file << " [" << c.section << "] " << c.key;
    }
    for (const ReadCase& c : kEncodedCases) {
        if (std::string(c.file).rfind("utf16", 0) != 0) continue;
        wchar_t section[64], key[64], path[512], out[256];
        MultiByteToWideChar(CP_UTF8, 0, c.section, -1, section, 64);
        MultiByteToWideChar(CP_UTF8, 0, c.key, -1, key, 64);
        MultiByteToWideChar(CP_UTF8, 0, fixture(c.file).c_str(), -1, path, 512);
        GetPrivateProfileStringW(section, key, L"<default>", out, 256, path);
        char utf8[768];
        WideCharToMultiByte(CP_UTF8, 0, out, -1, utf8, sizeof utf8, nullptr, nullptr);
        EXPECT_EQ(std::string(utf8), want_cut(c)) << c.file << " [" << c.section << "] " << c.key;
    }
}
#endif

TEST(Utf16, RoundTripsAndReplacesWhatIsNotText) {
    const std::string text = "a\xc3\xa4\xe3\x82\xb0\xf0\x9f\x98\x80z";   // a ä グ 😀 z
    for (bool be : {false, true}) {
        char wide[64], back[96];
        size_t n = utf8_to_utf16(text.data(), text.size(), be, wide);
        EXPECT_EQ(n, 2u * 6) << "the emoji takes a surrogate pair";
        EXPECT_EQ(std::string(back, utf16_to_utf8(wide, n, be, back)), text);
    }
    char back[16];
    EXPECT_EQ(std::string(back, utf16_to_utf8("\x00\xd8" "a\x00", 4, false, back)), "\xef\xbf\xbd" "a")
        << "an unpaired surrogate is U+FFFD";
    char wide[16];
    EXPECT_EQ(utf8_to_utf16("\xff", 1, false, wide), 2u);
    EXPECT_EQ(std::string(wide, 2), "\xfd\xff") << "a byte that is not UTF-8 is U+FFFD";
}

struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

const WriteCase kWriteCases[] = {
    {"creates a file", "", "SETUP", "DAILY_KB", "128000", "[SETUP]\r\nDAILY_KB=128000\r\n"},
    {"adds a second key after the first", "[SETUP]\r\nDAILY_KB=128000\r\n", "SETUP", "TOVRIKPATH",
     "C:\\Program Files\\TovrikFTPD",
     "[SETUP]\r\nDAILY_KB=128000\r\nTOVRIKPATH=C:\\Program Files\\TovrikFTPD\r\n"},
    {"replaces in place, other lines byte for byte", "; note\n[DAILY]\n  dl = 400 \n[X]\nDL=1\n",
     "DAILY", "DL", "500", "; note\n[DAILY]\n  dl=500\n[X]\nDL=1\n"},
    {"keeps the old line end", "[DAILY]\rDL=1\rZ=2", "DAILY", "DL", "23", "[DAILY]\rDL=23\rZ=2"},
    {"appends before blank lines and the next section", "[A]\r\nK=1\r\n\r\n[B]\r\nK=2\r\n", "A",
     "J", "3", "[A]\r\nK=1\r\nJ=3\r\n\r\n[B]\r\nK=2\r\n"},
    {"ends an unterminated header first", "[A]", "A", "K", "1", "[A]\r\nK=1\r\n"},
    {"adds a section at the end", "[A]\nK=1", "B", "K", "2", "[A]\nK=1\r\n[B]\r\nK=2\r\n"},
    {"writes only the first section of a name", "[A]\nK=1\n[a]\nK=2\n", "A", "K", "9",
     "[A]\nK=9\n[a]\nK=2\n"},
    {"gives a key without '=' its value", "[A]\nK\nM=1\n", "A", "K", "5", "[A]\nK=5\nM=1\n"},
    {"leaves comments that look like the key", "[A]\n;K=1\n", "A", "K", "2", "[A]\n;K=1\nK=2\r\n"},
};

TEST(IniSet, KeepsEveryOtherLine) {
    for (const WriteCase& c : kWriteCases) {
        char out[512];
        size_t len = 0;
        ASSERT_TRUE(ini_set(c.before, strlen(c.before), c.section, c.key, c.value, out, sizeof out, &len))
            << c.name;
        EXPECT_EQ(std::string(out, len), c.after) << c.name;
        char back[64] = "";
        EXPECT_TRUE(ini_find(out, len, c.section, c.key, back, sizeof back)) << c.name;
        EXPECT_STREQ(back, c.value) << c.name;
    }
}

TEST(IniSet, RefusesWhatWouldBreakTheFile) {
    char out[32];
    size_t len = 0;
    EXPECT_FALSE(ini_set("", 0, "A", "K", "1\r\n[B]", out, sizeof out, &len));
    EXPECT_FALSE(ini_set("", 0, "A\n", "K", "1", out, sizeof out, &len));
    EXPECT_FALSE(ini_set("", 0, "A", "K\r", "1", out, sizeof out, &len));
    const char big[] = "[A]\r\nK=1\r\n";
    EXPECT_FALSE(ini_set(big, sizeof big - 1, "A", "K", "123456789012345678901234567890", out, sizeof out, &len))
        << "a result past the room is refused, never cut";
}

TEST(ProfileWrite, ReadsBackThroughTheProfileRead) {
    ScopedDir dir;
    std::string path = dir.str("IpDailyLim.ini"), temp = dir.str("IPS~s1");
    ASSERT_TRUE(ini_write_file(path.c_str(), temp.c_str(), "SETUP", "DAILY_KB", "128000"));
    ASSERT_TRUE(ini_write_file(path.c_str(), temp.c_str(), "SETUP", "TOVRIKPATH", "C:\\Program Files\\TovrikFTPD"));
    ASSERT_TRUE(ini_write_file(path.c_str(), temp.c_str(), "SETUP", "DAILY_KB", "500"));
    EXPECT_EQ(slurp(path), "[SETUP]\r\nDAILY_KB=500\r\nTOVRIKPATH=C:\\Program Files\\TovrikFTPD\r\n");
    char server[256], limit[32], missing[8];
    read_key(path.c_str(), "setup", "TOVRIKPATH", "", server, sizeof server);
    read_key(path.c_str(), "setup", "daily_kb", "", limit, sizeof limit);
    read_key(path.c_str(), "setup", "NOPE", "dflt", missing, sizeof missing);
    EXPECT_STREQ(server, "C:\\Program Files\\TovrikFTPD");
    EXPECT_STREQ(limit, "500");
    EXPECT_STREQ(missing, "dflt");
    EXPECT_FALSE(ini_write_file(dir.str("no_dir\\x.ini").c_str(), temp.c_str(), "DAILY", "DL", "1"));
}

// Files past the fixed buffer read whole, as the system reader reads them,
// and a rewrite keeps every other line.
TEST(ProfileWrite, FilesOfAnySizeReadAndRewriteWhole) {
    ScopedDir dir;
    std::string path = dir.str("big.ini"), temp = dir.str("IPS~00002.tmp");
    for (size_t comment_bytes : {size_t{70 * 1000}, size_t{5 * 1000 * 1000}}) {
        std::string comments;
        while (comments.size() < comment_bytes) comments += "; a comment line an editor left here\r\n";
        std::string big = "[DAILY]\r\nDL=495\r\n" + comments;
        spit(path, big);
        char dl[64];
        read_key(path.c_str(), "DAILY", "DL", "0", dl, sizeof dl);
        EXPECT_STREQ(dl, "495") << comment_bytes;
        ASSERT_TRUE(ini_write_file(path.c_str(), temp.c_str(), "DAILY", "DL", "500")) << comment_bytes;
        EXPECT_EQ(slurp(path), "[DAILY]\r\nDL=500\r\n" + comments);
    }
}

// A rewrite keeps the file's own encoding: its mark and, for UTF-16, its order.
TEST(ProfileWrite, KeepsTheFilesEncoding) {
    ScopedDir dir;
    std::string path = dir.str("IPS-k.ini"), temp = dir.str("IPS~00003.tmp");
    auto utf16 = [](const std::string& ascii, bool be) {
        std::string out = be ? "\xfe\xff" : "\xff\xfe";
        for (char c : ascii) out += be ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    struct Case { const char* name; std::string before, after; };
    const Case cases[] = {
        {"UTF-8 mark", "\xef\xbb\xbf[DAILY]\r\nDL=1\r\n", "\xef\xbb\xbf[DAILY]\r\nDL=2\r\n"},
        {"UTF-16 LE", utf16("[DAILY]\nDL=1\n", false), utf16("[DAILY]\nDL=2\n", false)},
        {"UTF-16 BE", utf16("[DAILY]\nDL=1\n", true), utf16("[DAILY]\nDL=2\n", true)},
    };
    for (const Case& c : cases) {
        spit(path, c.before);
        char dl[64];
        read_key(path.c_str(), "DAILY", "DL", "0", dl, sizeof dl);
        EXPECT_STREQ(dl, "1") << c.name;
        ASSERT_TRUE(ini_write_file(path.c_str(), temp.c_str(), "DAILY", "DL", "2")) << c.name;
        EXPECT_EQ(slurp(path), c.after) << c.name;
    }
}

}  // namespace
