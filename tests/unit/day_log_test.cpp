// The day logs' lines: what the gate writes is what IpDailyStat reads back,
// field by field, whatever the key, the path or the message holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/day_log.h"
#include "core/layout.h"

namespace {

std::vector<std::string> fields_of(const char* text, size_t n) {
    LogField fields[kMostLogFields];
    size_t count = 0, at = 0;
    EXPECT_TRUE(next_log_line(text, n, &at, fields, &count));
    EXPECT_EQ(at, n) << "one line, its CR LF taken";
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.emplace_back(fields[i].text, fields[i].len);
    return out;
}

std::string key_of(const std::string& encoded) {
    std::string key(encoded.size() + 1, '\0');
    EXPECT_TRUE(decode_key(encoded.data(), encoded.size(), &key[0], key.size())) << encoded;
    return key.c_str();
}

const LocalTime kWhen = {2026, 12, 25, 9, 5, 7};

TEST(DayLog, RefusalLinesReadBackFieldByField) {
    struct Case { std::string key, path, path_read; int64_t total; };
    const Case cases[] = {
        {"10.0.0.7", "C:\\ftp\\big.iso", "C:\\ftp\\big.iso", 450},
        {"a\tb:c%d", "x\ty\r\nz", "x\\x09y\\x0d\\x0az", 0},          // control bytes and tabs never split a field
        {"\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0", "\xe6\x97\xa5.txt", "\xe6\x97\xa5.txt", -5},
    };
    for (const Case& c : cases) {
        char text[kLogLineRoom];
        size_t n = format_refusal_line({kWhen, c.key.c_str(), 150, c.total, 500, "group", c.path.c_str()}, text);
        ASSERT_GT(n, 2u);
        EXPECT_EQ(std::string(text + n - 2, 2), "\r\n");
        std::vector<std::string> f = fields_of(text, n);
        ASSERT_EQ(f.size(), static_cast<size_t>(kRefusalFields)) << c.key;
        EXPECT_EQ(f[kRefusalStamp], "2026-12-25 09:05:07");
        EXPECT_EQ(key_of(f[kRefusalKey]), c.key);
        EXPECT_EQ(f[kRefusalKib], "150");
        EXPECT_EQ(f[kRefusalTotal], std::to_string(c.total));
        EXPECT_EQ(f[kRefusalLimit], "500");
        EXPECT_EQ(f[kRefusalKind], "group");
        EXPECT_EQ(f[kRefusalPath], c.path_read);
    }
}

TEST(DayLog, StoreLinesReadBackFieldByField) {
    char text[kLogLineRoom];
    size_t n = format_store_line({kWhen, "10.0.0.7", 2, "counted", "HYT00", "the commit was sent"}, text);
    std::vector<std::string> f = fields_of(text, n);
    ASSERT_EQ(f.size(), static_cast<size_t>(kStoreFields));
    EXPECT_EQ(f[kStoreTaken], "counted");
    EXPECT_EQ(f[kStoreSqlstate], "HYT00");
    EXPECT_EQ(f[kStoreMessage], "the commit was sent");
    n = format_store_line({kWhen, "k", 1, "local", "", ""}, text);
    f = fields_of(text, n);
    ASSERT_EQ(f.size(), static_cast<size_t>(kStoreFields)) << "an empty message is a field all the same";
    EXPECT_EQ(f[kStoreSqlstate], "-") << "not the database's";
    EXPECT_EQ(f[kStoreMessage], "");
}

// A field too long for the line is cut and marked, the line never passes
// its room, and no character is split.
TEST(DayLog, ALongFieldIsCutAndMarked) {
    std::string path;
    while (path.size() < 2 * kLogLineRoom) path += "\xd0\x93";
    char text[kLogLineRoom];
    size_t n = format_refusal_line({kWhen, "k", 1, 0, 5, "per-ip", path.c_str()}, text);
    EXPECT_LE(n, kLogLineRoom);
    std::vector<std::string> f = fields_of(text, n);
    ASSERT_EQ(f.size(), static_cast<size_t>(kRefusalFields));
    const std::string& cut = f[kRefusalPath];
    ASSERT_GE(cut.size(), 8u);
    EXPECT_EQ(cut.substr(cut.size() - 8), "...(cut)");
    EXPECT_EQ((cut.size() - 8) % 2, 0u) << "two-byte characters stay whole";
}

TEST(DayLog, LinesOneAfterAnother) {
    const std::string log = "a\tb\r\nc\td\te\r\n\r\nlast\tline";
    LogField fields[kMostLogFields];
    size_t count = 0, at = 0;
    std::vector<size_t> counts;
    while (next_log_line(log.data(), log.size(), &at, fields, &count)) counts.push_back(count);
    EXPECT_EQ(counts, (std::vector<size_t>{2, 3, 1, 2}));
}

}  // namespace
