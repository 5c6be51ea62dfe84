// Number reading and writing, letter case, and bounded path joining.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text.h"

namespace {

TEST(ReadDecimal, ReadsAsEveryNumberOfTheGateIsRead) {
    struct Case { const char* text; int32_t want; };
    const Case cases[] = {
        {"", 0},
        {"0", 0},
        {"1", 1},
        {"128000", 128000},
        {"  \t\n\v\f\r42", 42},
        {"12abc", 12},
        {"abc12", 0},
        {"+7", 7},
        {"-3", -3},
        {"- 3", 0},          // the sign must stand directly before the digits
        {"+ 3", 0},
        {"--3", 0},
        {"+-3", 0},
        {"3 4", 3},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},           // wraps into the sign bit
        {"4294967295", -1},
        {"4294967297", 1},                   // 2^32 + 1 reads as 1
        {"-2147483648", INT32_MIN},
        {"99999999999", static_cast<int32_t>(99999999999ULL % 4294967296ULL)},
        {"500 KiB", 500},
        {"\xA0" "5", 0},                    // only ASCII blanks are skipped
    };
    for (const Case& c : cases) EXPECT_EQ(read_decimal(c.text), c.want) << '"' << c.text << '"';
}

// The windows' limits: the same rules in 64 bits, the magnitude held at the top.
TEST(ReadDecimal64, ReadsAsTheGateDoesWithoutWrapping) {
    struct Case { const char* text; int64_t want; bool past; };
    const Case cases[] = {
        {" \t+3000000000 KiB", 3000000000, false},
        {"2147483648", 2147483648, false},
        {"-5", -5, false},
        {"- 5", 0, false},
        {"lots", 0, false},
        {"9223372036854775807", INT64_MAX, false},
        {"9223372036854775808", INT64_MAX, true},
        {"99999999999999999999", INT64_MAX, true},
        {"-99999999999999999999", -INT64_MAX, true},
    };
    for (const Case& c : cases) {
        bool past = !c.past;
        EXPECT_EQ(read_decimal64(c.text, &past), c.want) << '"' << c.text << '"';
        EXPECT_EQ(past, c.past) << '"' << c.text << '"';
    }
}

TEST(EqualsNocase, FoldsAsciiLettersOnly) {
    struct Case { const char* a; const char* b; bool want; };
    const Case cases[] = {
        {"unlimited", "unlimited", true},
        {"UNLIMITED", "unlimited", true},
        {"UnLiMiTeD", "unlimited", true},
        {"unlimited ", "unlimited", false},
        {"unlimite", "unlimited", false},
        {"", "unlimited", false},
        {"", "", true},
        {"g", "G", true},
        {"i", "I", true},
        {"[", "{", false},    // 0x5B and 0x7B differ by the case bit but are not letters
        {"@", "`", false},
        {"\xC4", "\xE4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(equals_nocase(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(FormatU32, WritesDigitsWithPadding) {
    struct Case { uint32_t value; int min_digits; const char* want; };
    const Case cases[] = {
        {0, 1, "0"}, {7, 1, "7"}, {450, 1, "450"}, {4294967295u, 1, "4294967295"},
        {3, 2, "03"}, {12, 2, "12"}, {2026, 4, "2026"}, {26, 4, "0026"}, {12345, 4, "12345"},
    };
    for (const Case& c : cases) {
        char out[kNumberRoom];
        format_u32(c.value, c.min_digits, out);
        EXPECT_STREQ(out, c.want);
    }
}

TEST(JoinText, FitsExactlyOrFormsNothing) {
    char out[8];
    EXPECT_TRUE(join_text(out, sizeof out, {"ab", "cd", "efg"}));
    EXPECT_STREQ(out, "abcdefg");
    EXPECT_FALSE(join_text(out, sizeof out, {"ab", "cd", "efgh"}));
    EXPECT_STREQ(out, "") << "a path that does not fit must not be cut";
    EXPECT_TRUE(join_text(out, sizeof out, {}));
    EXPECT_STREQ(out, "");

    std::string limit(kPathRoom - 1, 'x');
    char path[kPathRoom];
    EXPECT_TRUE(join_text(path, sizeof path, {limit.c_str()}));
    EXPECT_EQ(strlen(path), kPathRoom - 1);
    EXPECT_FALSE(join_text(path, sizeof path, {limit.c_str(), "y"}));
}

TEST(JoinPath, CountsCharactersAsTheFileSystemDoes) {
    const std::string cyrillic = "\xd0\x96", cjk = "\xe3\x82\xb0", emoji = "\xf0\x9f\x98\x80";
    struct Case { std::string text; size_t chars; };
    const Case cases[] = {
        {"", 0}, {"abc", 3}, {cyrillic, 1}, {cjk + "a", 2}, {emoji, 2}, {"\xff", 2}, {"\x80", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(path_chars(c.text.c_str()), c.chars) << c.text;
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    char out[kPathRoom];
    for (const std::string& unit : {std::string("x"), cyrillic, cjk}) {
        EXPECT_TRUE(join_path(out, {repeat(unit, 255).c_str()})) << unit;
        EXPECT_FALSE(join_path(out, {repeat(unit, 255).c_str(), "y"})) << unit;
        EXPECT_STREQ(out, "");
    }
    EXPECT_TRUE(join_path(out, {repeat(emoji, 127).c_str(), "y"}));
    EXPECT_FALSE(join_path(out, {repeat(emoji, 128).c_str()})) << "256 UTF-16 units";
}

TEST(Sums, HeldAtTheTopInsteadOfWrapping) {
    EXPECT_EQ(add_saturating(INT64_MAX - 7, 100), INT64_MAX);
    EXPECT_EQ(add_saturating(INT64_MAX - 7, 7), INT64_MAX);
    EXPECT_EQ(add_saturating(5, 7), 12);
    EXPECT_EQ(add_saturating(INT64_MIN + 1, -5), INT64_MIN);
}

}  // namespace
