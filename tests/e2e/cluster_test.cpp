// The table on a MariaDB Galera cluster of three nodes, each server of the
// farm talking to its own node: every node takes writes, and a commit that
// another node's commit of the same row beat is refused at COMMIT. Bursts
// on one key stay exact with no fallback; a node killed mid-run leaves each
// allowed KiB counted once, in the table or locally.
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "harness/e2e_support.h"

namespace {

using namespace e2e;

// The cluster, or why the test can't run: skipped where its packages are
// missing, failed where they are there and it did not start.
#define REQUIRE_CLUSTER(c)                                                                  \
    const Cluster& c = galera();                                                            \
    if (!c.db.running && c.db.skipped.rfind("the cluster did not start", 0) == 0)          \
        FAIL() << c.db.skipped;                                                             \
    if (!c.db.running) {                                                                    \
        printf("skipped: the Galera tests: %s\n", c.db.skipped.c_str());                   \
        GTEST_SKIP() << c.db.skipped;                                                       \
    }

struct Farm {
    CaseDir dirs[3];   // one server a node
    Farm(const Cluster& c, long limit, const std::string& extra = "") {
        for (int n = 0; n < 3; ++n) write_settings(dirs[n], c.setup_lines(n, extra), limit);
    }
    bool fell_back() const { return !store_logs().empty(); }
    // Every node's store log, for a case's message.
    std::string store_logs() const {
        std::string all;
        for (const CaseDir& d : dirs)
            for (const std::string& line : store_log(d)) all += line + "\n";
        return all;
    }
};

struct Download {
    int node;
    std::string id, key;
    size_t kib;
    pid_t pid;
};

// Starts every run at once, each on its node's server; waits for them all.
void run_all(Farm* farm, std::vector<Download>* runs) {
    for (Download& r : *runs)
        r.pid = start_program(farm->dirs[r.node].gate(), request(r.id, r.key, file_of(farm->dirs[r.node], r.kib)), -1);
    for (Download& r : *runs) EXPECT_EQ(wait_program(r.pid), 0) << r.id;
}

bool refused(const Farm& farm, const Download& r) { return fs::exists(farm.dirs[r.node].reply(r.id)); }

long long table_total(const Cluster& c, const std::string& key) {
    std::string t = c.db.total(key);
    return t.empty() ? 0 : std::stoll(t);
}

// 150 downloads of 10 KiB at once on one key against 1000 KiB, 50 a node:
// exactly 100 go through, the table holds 1000, and no run fell back.
TEST(Cluster, ABurstOverThreeNodesStaysExact) {
    REQUIRE_CLUSTER(c);
    Farm farm(c, 1000);
    std::vector<Download> runs;
    for (int i = 0; i < 150; ++i) runs.push_back({i % 3, "b" + std::to_string(i), "10.0.0.5", 10, 0});
    run_all(&farm, &runs);
    int refusals = 0;
    for (const Download& r : runs) {
        if (!refused(farm, r)) continue;
        ++refusals;
        EXPECT_EQ(slurp(farm.dirs[r.node].reply(r.id)), kGroup);
    }
    EXPECT_EQ(refusals, 50);
    EXPECT_EQ(table_total(c, "10.0.0.5"), 1000);
    // Every refusal is in the farm's count, its races on the row retried.
    EXPECT_EQ(c.db.sql("SELECT ABS(refused) FROM ipdailylim_usage WHERE usage_key = '10.0.0.5'"), "50\n");
    EXPECT_FALSE(farm.fell_back()) << slurp(farm.dirs[0].stats_dir() / ("store-" + local_date() + ".log"));
    for (const CaseDir& d : farm.dirs) EXPECT_FALSE(fs::exists(d.stats("10.0.0.5"))) << "nothing counted locally";
}

// Many keys and sizes at once, each key on every node: each key's row is the
// sum of its allowed downloads, within the limit, and each refusal was one
// that the final total leaves no room for.
TEST(Cluster, ManyKeysAndSizesAreWhatWasAllowed) {
    REQUIRE_CLUSTER(c);
    const long limit = 100;
    Farm farm(c, limit);
    std::vector<Download> runs;
    for (int i = 0; i < 120; ++i)
        runs.push_back({(i / 6) % 3, "m" + std::to_string(i), "key-" + std::to_string(i % 6), static_cast<size_t>(i * 7 % 23 + 1), 0});
    run_all(&farm, &runs);
    std::map<std::string, long long> allowed;
    for (const Download& r : runs)
        if (!refused(farm, r)) allowed[r.key] += static_cast<long long>(r.kib);
    for (int k = 0; k < 6; ++k) {
        std::string key = "key-" + std::to_string(k);
        SCOPED_TRACE(key);
        EXPECT_EQ(table_total(c, key), allowed[key]);
        EXPECT_LE(allowed[key], limit);
    }
    for (const Download& r : runs) {
        if (refused(farm, r)) {
            EXPECT_GT(allowed[r.key] + static_cast<long long>(r.kib), limit) << r.id << " was refused with room left";
        }
    }
    EXPECT_FALSE(farm.fell_back()) << farm.store_logs();
}

// A week's burst either side of midnight over three nodes, each run dated
// by its own clock (Wednesday 23:59:59 or Thursday 00:00:01 of one week):
// every add of the key writes its row of the lock table, so two nodes'
// adds of the two days conflict at certification, and the week holds
// exactly its limit, with no fallback.
TEST(Cluster, AWeekAcrossMidnightStaysWithinItsLimit) {
    REQUIRE_CLUSTER(c);
    ClockedGate before, after;
    std::string why;
    if (!clocked_gate("2027-01-06 23:59:59", &before, &why) || !clocked_gate("2027-01-07 00:00:01", &after, &why)) {
        printf("skipped: the Galera week across midnight (%s)\n", why.c_str());
        GTEST_SKIP() << why;
    }
    Farm farm(c, 100000, "WEEKLY_KB=500\r\n");
    struct Run {
        int node;
        const ClockedGate* gate;
        std::string id;
        pid_t pid;
    };
    std::vector<Run> runs;
    for (int i = 0; i < 90; ++i) runs.push_back({i % 3, i % 2 ? &after : &before, "w" + std::to_string(i), 0});
    for (Run& r : runs)
        r.pid = start_program(farm.dirs[r.node].gate(), request(r.id, "10.0.0.9", file_of(farm.dirs[r.node], 10)), -1,
                              r.gate->program, r.gate->prefix);
    for (Run& r : runs) EXPECT_EQ(wait_program(r.pid), 0) << r.id;
    int allowed = 0;
    for (const Run& r : runs)
        if (!fs::exists(farm.dirs[r.node].reply(r.id))) ++allowed;
    std::string wednesday = c.db.total("10.0.0.9", "2027-01-06"), thursday = c.db.total("10.0.0.9", "2027-01-07");
    long long week = (wednesday.empty() ? 0 : std::stoll(wednesday)) + (thursday.empty() ? 0 : std::stoll(thursday));
    EXPECT_EQ(week, 500) << "Wednesday " << wednesday << ", Thursday " << thursday;
    EXPECT_EQ(allowed, 50);
    EXPECT_FALSE(farm.fell_back()) << slurp(farm.dirs[0].stats_dir() / "store-2027-01-06.log")
                                   << slurp(farm.dirs[0].stats_dir() / "store-2027-01-07.log");
    (void)c.db.sql("DELETE FROM ipdailylim_usage WHERE usage_key = '10.0.0.9'");
}

// A node killed with -9 while runs go to it and to the others: its servers
// fall back and count locally; the table and the local totals together hold
// each allowed KiB once, less only those of commits logged as unconfirmed,
// and more only by adds whose answer was lost, which the local files
// decided and the table may hold too (logged unknown-local).
// The cluster is stopped after, so a later test starts a whole one.
TEST(Cluster, ANodeKilledMidRunCountsEachKibOnce) {
    REQUIRE_CLUSTER(c);
    Farm farm(c, 1000000);
    std::string pid_text = slurp(c.node_dir(2) / "pid");
    ASSERT_FALSE(pid_text.empty());
    pid_t node = static_cast<pid_t>(std::stol(pid_text));
    std::vector<Download> runs;
    for (int i = 0; i < 90; ++i) runs.push_back({i % 3, "k" + std::to_string(i), "kill-" + std::to_string(i % 2), 3, 0});
    for (size_t i = 0; i < runs.size(); ++i) {
        Download& r = runs[i];
        if (i == 45) kill(node, SIGKILL);   // half of them started
        r.pid = start_program(farm.dirs[r.node].gate(), request(r.id, r.key, file_of(farm.dirs[r.node], r.kib)), -1);
    }
    for (Download& r : runs) EXPECT_EQ(wait_program(r.pid), 0) << r.id;
    bool fell_back = false;
    for (const std::string key : {"kill-0", "kill-1"}) {
        SCOPED_TRACE(key);
        long long allowed = 0, local = 0, unconfirmed = 0, undecided = 0;
        for (const CaseDir& d : farm.dirs)
            for (const std::string& line : store_log(d)) {
                if (line.find("\t" + key + "\t3\tcounted\t") != std::string::npos) unconfirmed += 3;
                if (line.find("\t" + key + "\t3\tunknown-local\t") != std::string::npos) undecided += 3;
            }
        for (const Download& r : runs)
            if (r.key == key) {
                EXPECT_FALSE(refused(farm, r)) << r.id;
                allowed += static_cast<long long>(r.kib);
            }
        for (const CaseDir& d : farm.dirs)
            if (fs::exists(d.stats(key))) local += read_dl_strictly(d.stats(key));
        fell_back = fell_back || local > 0;
        long long counted = table_total(c, key) + local;
        EXPECT_LE(counted, allowed + undecided) << "a KiB counted twice that no lost answer explains";
        EXPECT_GE(counted, allowed - unconfirmed) << "a KiB lost that no unconfirmed commit explains";
    }
    EXPECT_TRUE(fell_back) << "the killed node's servers counted locally";

    // A second node killed: the last one is no longer part of a cluster
    // that may take writes, and says so to every statement. Its servers'
    // runs fall back and count locally; none is taken as counted.
    std::string second = slurp(c.node_dir(1) / "pid");
    ASSERT_FALSE(second.empty());
    kill(static_cast<pid_t>(std::stol(second)), SIGKILL);
    std::string alone = "mariadb -S '" + (c.node_dir(0) / "sock").string() +
                        "' -u root -N -B -e \"SHOW STATUS LIKE 'wsrep_cluster_status'\" 2>/dev/null | grep -q non-Primary";
    bool non_primary = false;
    for (int i = 0; i < 300 && !non_primary; ++i) {
        non_primary = std::system(alone.c_str()) == 0;
        if (!non_primary) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(non_primary) << "the last node stays in a primary component";
    CaseDir last;
    write_settings(last, c.setup_lines(0), 1000000);
    for (const char* id : {"a1", "a2", "a3"})
        ASSERT_EQ(run_program(last.gate(), request(id, "alone", file_of(last, 3))).status, 0);
    EXPECT_EQ(read_dl_strictly(last.stats("alone")), 9) << "each counted locally";
    std::vector<std::string> log = store_log(last);
    ASSERT_EQ(log.size(), 3u);
    for (const std::string& line : log) EXPECT_NE(line.find("\talone\t3\tlocal\t"), std::string::npos) << line;
    galera_stop();
}

}  // namespace
