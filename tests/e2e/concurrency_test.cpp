// Runs of one key that overlap, as the FTP server starts them for parallel
// downloads: no KiB lost, and never past the limit.
#include <vector>

#include "harness/e2e_support.h"

namespace {

using namespace e2e;

// Starts all runs before waiting for any, so they overlap.
std::vector<int> run_overlapping(const CaseDir& dir, const std::vector<std::vector<std::string>>& runs) {
    std::vector<pid_t> pids;
    for (const auto& args : runs) pids.push_back(start_program(dir.gate(), args, -1));
    std::vector<int> statuses;
    // Waits in start order, so each status lines up with its entry in runs whichever process ends
    // first.
    for (pid_t pid : pids) statuses.push_back(wait_program(pid));
    return statuses;
}


TEST(Concurrency, OverlappingRunsLoseNoKib) {
    // The cast gives both list elements one type; a bare nullptr beside a string literal would not
    // deduce.
    for (const char* before : {static_cast<const char*>(nullptr), "100"}) {
        SCOPED_TRACE(before ? "today's file present" : "first requests of the day");
        CaseDir dir;
        write_settings(dir, 128000);
        if (before) {
            // Made only for the second case; in the first, the overlapping runs begin with no
            // statistics folder.
            fs::create_directory(dir.stats_dir());
            spit(dir.stats(kKey), stats_bytes(before));
        }
        fs::path file = file_of(dir, 1);
        // All share one reply id, which is harmless as none comes near the limit: 100 + 48 = 148
        // KiB against 128000.
        std::vector<std::vector<std::string>> runs(48, request("17", kKey, file, "i"));
        for (int status : run_overlapping(dir, runs)) EXPECT_EQ(status, 0);
        EXPECT_EQ(slurp(dir.stats(kKey)), stats_bytes(before ? "148" : "48"));
    }
}

TEST(Concurrency, OverlappingRunsNeverPassTheLimit) {
    CaseDir dir;
    write_settings(dir, 10);
    fs::path file = file_of(dir, 1);
    std::vector<std::vector<std::string>> runs;
    // Each run gets its own id, so refused runs leave separate reply files that can be counted.
    for (int i = 0; i < 48; ++i) runs.push_back(request("r" + std::to_string(i), kKey, file, "i"));
    for (int status : run_overlapping(dir, runs)) EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(dir.stats(kKey)), stats_bytes("10"));
    int replies = 0;
    for (auto& e : fs::directory_iterator(dir.server() / "output")) {
        EXPECT_EQ(slurp(e.path()), kPerIp);
        ++replies;
    }
    // At 1 KiB each, ten runs fill the limit exactly and the other 48 - 10 = 38 are refused.
    EXPECT_EQ(replies, 38);
}

}  // namespace
