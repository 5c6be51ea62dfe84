// INI reading rules over fixture files (each named for the rule it shows), and
// round trips of the INI write.
#include <gtest/gtest.h>

#include <string>

#include "platform/ini.h"
#include "platform/winops.h"
#include "test_paths.h"

namespace {

using testing_paths::fixture;
using testing_paths::slurp;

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

// The platform's profile read: our reader on POSIX, the system's on Windows,
// so the same table holds the two to the same answers. Under Wine 8 every
// fixture here reads the same as with our reader; a case where Wine is known
// to differ from Windows would be marked here and left out of this table.
TEST(ProfileRead, GivesTheSameAnswersOnEveryPlatform) {
    for (const ReadCase& c : kReadCases) {
        char out[256] = "untouched";
        const ProfileKey key = {c.key, kFallback, out, c.room};
        os_profile_read_keys(c.section, &key, 1, fixture(c.file).c_str());
        std::string want = c.want;
        if (want == kFallback && c.room < sizeof kFallback) want = want.substr(0, c.room - 1);
        EXPECT_EQ(std::string(out), want) << c.file << " [" << c.section << "] " << c.key;
    }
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

}  // namespace
