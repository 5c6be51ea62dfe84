// The gate's refusal log as the gate writes it: only when asked, one line
// a refusal, never past its room. Natively and under Wine.
#include "harness/e2e_support.h"

namespace {

using namespace e2e;

class RefusalLog : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir_.server() / "output"); }
    void settings(const std::string& setup_lines) {
        spit(dir_.settings(), "[SETUP]\r\nTOVRIKPATH=" + host_path(dir_.server()) + "\r\n" + setup_lines);
    }
    int gate(const std::string& key, size_t kib) {
        return run_program(dir_.gate(), {"7", key, host_path(file_of(dir_, kib)), "unlimited", "2", "i"}).status;
    }
    CaseDir dir_;
};

// A refusal line never passes its room: a field too long for what is left is
// cut at a character and marked, never dropped, and the line keeps its end.
TEST_F(RefusalLog, RefusalLinesOfLongFieldsAreCutAndMarked) {
    settings("DAILY_KB=-1\r\nLOG_REFUSALS=1\r\n");
    const size_t room = 4096, tail = std::string("...(cut)\r\n").size();
    // Everything before the path: stamp, key, KiB asked, total, limit, kind.
    const size_t head = 19 + 1 + std::string(kKey).size() + 1 + std::string("0\t0\t-1\tper-ip\t").size();
    struct LongCase {
        const char* name;
        std::string key;
        std::string path;
        std::string want_end;   // how the line must end
        size_t want_len;        // its length with CR LF; 0: at most the room
    };
    const std::string at_room(room - tail - head, 'p');
    const std::vector<LongCase> cases = {
        {"a path that just fits", kKey, at_room, "p\r\n", head + at_room.size() + 2},
        {"a path one byte over", kKey, at_room + "q", "p...(cut)\r\n", room},
        {"a path of 4100 characters", kKey, std::string(4100, 'p'), "p...(cut)\r\n", room},
        {"a path of two-byte characters", kKey, [] { std::string e; for (int i = 0; i < 2100; ++i) e += "\xc3\xa9"; return e; }(),
         "\xc3\xa9...(cut)\r\n", 0},
        {"a key of 1500 colons", std::string(1500, ':'), "f", "%3A...(cut)\r\n", 0},
        {"a key of 400 colons", std::string(400, ':'), "f", "per-ip\tf\r\n", 0},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path log = dir_.stats_dir() / ("refused-" + local_date() + ".log");
        fs::remove(log);
        ASSERT_EQ(run_program(dir_.gate(), {"7", c.key, c.path, "unlimited", "2", "i"}).status, 0);
        EXPECT_EQ(slurp(dir_.reply("7")), kPerIp);
        std::string line = slurp(log);
        ASSERT_GE(line.size(), c.want_end.size());
        EXPECT_LE(line.size(), room);
        if (c.want_len) {
            EXPECT_EQ(line.size(), c.want_len);
        }
        EXPECT_EQ(line.substr(line.size() - c.want_end.size()), c.want_end);
        EXPECT_EQ(line.find("\r\n"), line.size() - 2) << "one line";
    }
    // The key of 400 colons is counted by its own name.
    if (stat_program().empty()) return;
    RunResult table = run_program(dir_.gate(), {}, stat_program());
    EXPECT_NE(table.out.find(std::string(400, ':')), std::string::npos) << table.out;
}

TEST_F(RefusalLog, NoLogUnlessAsked) {
    settings("DAILY_KB=0\r\n");
    ASSERT_EQ(gate("10.0.0.7", 1), 0);
    EXPECT_EQ(slurp(dir_.reply("7")), kPerIp);
    EXPECT_FALSE(fs::exists(dir_.stats_dir() / ("refused-" + local_date() + ".log")));
}

}  // namespace
