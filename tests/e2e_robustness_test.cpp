// The gate under overlapping runs, kills, broken folders and crafted names,
// run as the FTP server runs it.
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "e2e_support.h"

namespace {

using namespace e2e;

constexpr char kPlainKey[] = "10.0.0.7";

// Makes the settings and the reply folder but not the statistics folder, so a case that needs
// files there creates it first. The text ends in a line break so that a case can append further
// keys to the same section.
void write_settings(const CaseDir& dir, long long limit) {
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=" + std::to_string(limit) + "\r\nTOVRIKPATH=" +
                             host_path(dir.server()) + "\r\n");
    fs::create_directories(dir.server() / "output");
}

// The size is in the name, so a second call with the same size returns the file already there.
// Sizes are whole KiB, which lets the cases predict totals exactly.
fs::path request_file(const CaseDir& dir, size_t kib) {
    fs::path p = dir.files() / ("f" + std::to_string(kib));
    if (!fs::exists(p)) spit(p, std::string(kib * 1024, 'x'));
    return p;
}

// The order of the arguments is the gate's command line. Only the reply id, the key and the file
// vary between cases.
std::vector<std::string> request(const std::string& reply_id, const std::string& key,
                                 const fs::path& file) {
    return {reply_id, key, host_path(file), "unlimited", "2", "i"};
}

// Starts all runs before waiting for any, so they overlap.
std::vector<int> run_overlapping(const CaseDir& dir, const std::vector<std::vector<std::string>>& runs) {
    // Statuses come back in the order of `runs`, whatever order the runs end in, because each
    // process is waited for in the order it was started.
    std::vector<pid_t> pids;
    for (const auto& args : runs) pids.push_back(start_program(dir.gate(), args, -1));
    std::vector<int> statuses;
    for (pid_t pid : pids) statuses.push_back(wait_program(pid));
    return statuses;
}


// Each of the 48 runs adds 1 KiB, so an update lost between two runs shows as a smaller total: 48
// is due from nothing, 148 from a stored 100. With no file before, the statistics folder is
// missing too, and the runs also compete to create it.
TEST(Concurrency, OverlappingRunsLoseNoKib) {
    for (const char* before : {static_cast<const char*>(nullptr), "100"}) {
        SCOPED_TRACE(before ? "today's file present" : "first requests of the day");
        CaseDir dir;
        write_settings(dir, 128000);
        if (before) {
            fs::create_directory(dir.stats_dir());
            spit(dir.stats(kPlainKey), stats_bytes(before));
        }
        fs::path file = request_file(dir, 1);
        std::vector<std::vector<std::string>> runs(48, request("17", kPlainKey, file));
        for (int status : run_overlapping(dir, runs)) EXPECT_EQ(status, 0);
        EXPECT_EQ(slurp(dir.stats(kPlainKey)), stats_bytes(before ? "148" : "48"));
    }
}

// With a limit of 10 and 48 runs of 1 KiB, exactly 10 may be stored and the other 38 must be
// denied. Checking the total and the replies together catches both a run let through past the
// limit and a denial without an answer.
TEST(Concurrency, OverlappingRunsNeverPassTheLimit) {
    CaseDir dir;
    write_settings(dir, 10);
    fs::path file = request_file(dir, 1);
    std::vector<std::vector<std::string>> runs;
    // Each run has its own reply id, so no reply overwrites another and the files in the output
    // folder can be counted.
    for (int i = 0; i < 48; ++i) runs.push_back(request("r" + std::to_string(i), kPlainKey, file));
    for (int status : run_overlapping(dir, runs)) EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(dir.stats(kPlainKey)), stats_bytes("10"));
    int replies = 0;
    for (auto& e : fs::directory_iterator(dir.server() / "output")) {
        EXPECT_EQ(slurp(e.path()), kPerIp);
        ++replies;
    }
    EXPECT_EQ(replies, 38);
}

// The KiB of the past days (days before today) that `in` takes.
long long past_sum(const std::vector<std::pair<int, long long>>& past, bool (*in)(int ago)) {
    long long sum = 0;
    // `in` gets the number of days before today, not a date, so the week and month tests below can
    // be passed as plain functions.
    for (const auto& [ago, kib] : past)
        if (in(ago)) sum += kib;
    return sum;
}

// The compared part of the date holds the year as well as the month, so the same month of another
// year does not count.
bool in_this_month(int ago) { return local_date(ago).substr(0, 7) == local_date().substr(0, 7); }
// Weeks start on Monday. tm_wday is 0 on Sunday, so (tm_wday + 6) % 7 is the number of days since
// Monday: on a Wednesday (3 + 6) % 7 = 2, so 2 days ago still counts and 3 days ago, a Sunday,
// does not. On a Sunday itself the result is 6.
bool in_this_week(int ago) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return ago <= (local.tm_wday + 6) % 7;
}

// Killed runs, with or without a monthly limit: the day's file is never
// broken or rolled back and loses no finished run's KiB, and with the
// window the key's sums of the past days stay exactly what those days hold.
TEST(Faults, KilledRunsNeverLeaveABrokenOrRolledBackTotal) {
    for (bool monthly : {false, true}) {
        SCOPED_TRACE(monthly ? "with a monthly limit" : "the day alone");
        CaseDir dir;
        // The limit is far above the 321 KiB that all runs together can ask for, so no run is
        // denied and each finished one must have added its KiB.
        write_settings(dir, 2000000000);
        // Pairs of days ago and KiB. The sums expected at the end depend on the day the test runs:
        // on a Wednesday the 10th the week holds only the 40, while the month holds 40 + 7 + 100 =
        // 147. The entry 9 days back can never fall in the current week.
        const std::vector<std::pair<int, long long>> past = {{2, 40}, {3, 7}, {9, 100}};
        if (monthly) {
            spit(dir.settings(), slurp(dir.settings()) + "MONTHLY_KB=2000000000\r\nWEEKLY_KB=2000000000\r\n");
            fs::create_directories(dir.stats_dir());
            for (const auto& [ago, kib] : past)
                spit(dir.stats_dir() / ("IPS-" + std::string(kPlainKey) + "-" + local_date(ago) + ".ini"),
                     stats_bytes(std::to_string(kib)));
        }
        fs::path file = request_file(dir, 1);
        // The seed is printed with failures. It repeats the delays and the choice of runs to kill,
        // but not how the system schedules the processes.
        unsigned seed = static_cast<unsigned>(time(nullptr));
        std::mt19937 rng(seed);
        // Wine runs take tens of milliseconds, native ones about one.
        std::uniform_int_distribution<int> delay_us(0, under_wine() ? 150000 : 3000);
        const int rounds = 40, batch = 8;
        // `last` is the total seen after the latest round that had a file, the floor for the next
        // round. The counters run over all rounds, as the total does.
        long long last = 0, started = 0, completed = 0, killed = 0;
        for (int round = 0; round < rounds; ++round) {
            std::vector<pid_t> pids;
            for (int i = 0; i < batch; ++i) pids.push_back(start_program(dir.gate(), request("17", kPlainKey, file), -1));
            started += batch;
            // A random pause before the kills makes them land at different points of a run, from
            // its start to after its end.
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
            // About half of the batch is killed. A run that has already ended keeps its process id
            // until it is waited for below, so a late signal reaches no other process.
            for (pid_t pid : pids)
                if (rng() % 2) kill(pid, SIGKILL);
            for (pid_t pid : pids) {
                int status = wait_program(pid);
                // A run picked for killing may still finish first, so the counts come from the
                // status each run ended with and not from the signals sent.
                if (status == 0) ++completed;
                if (status == -1) ++killed;
            }
            // When every run so far died before storing anything, there is no total to check yet.
            if (!fs::exists(dir.stats(kPlainKey))) continue;
            long long dl = read_dl_strictly(dir.stats(kPlainKey));
            ASSERT_GE(dl, 0) << "unreadable total after round " << round << " (seed " << seed << "): "
                             << slurp(dir.stats(kPlainKey));
            ASSERT_GE(dl, last) << "total rolled back (seed " << seed << ")";
            // The total lies between the finished and the started runs, because a killed run may
            // or may not have stored its KiB before it died. With 8 started and 3 finished,
            // anything from 3 to 8 is right.
            ASSERT_LE(dl, started);
            ASSERT_GE(dl, completed) << "a finished run's KiB was lost (seed " << seed << ")";
            last = dl;
        }
        printf("runs %lld, killed %lld, finished %lld, total %lld KiB (seed %u)\n", started, killed,
               completed, last, seed);
        // The slot's next run reclaims whatever temporary a killed run left.
        EXPECT_EQ(run_program(dir.gate(), request("17", kPlainKey, file)).status, 0);
        // Exactly one more KiB shows that the killed runs left neither a lock nor a half-made file
        // that stops the next run from counting.
        EXPECT_EQ(read_dl_strictly(dir.stats(kPlainKey)), last + 1);
        std::string sums_name = "IPW-" + std::string(kPlainKey) + ".ini";
        // Lists every name allowed to remain, so a temporary left by a killed run fails here. The
        // past days' files and the sums file are accepted only in the round with a monthly limit.
        for (auto& e : fs::directory_iterator(dir.stats_dir())) {
            std::string name = e.path().filename().string();
            bool past_day = false;
            for (const auto& [ago, kib] : past)
                past_day |= name == "IPS-" + std::string(kPlainKey) + "-" + local_date(ago) + ".ini";
            EXPECT_TRUE(name == "IpDailyLim.lock" || name == dir.stats(kPlainKey).filename() ||
                        (monthly && (past_day || name == sums_name)))
                << name << " left behind";
        }
        if (!monthly) continue;
        // The sums of the days before yesterday, as those days' files hold them.
        EXPECT_EQ(slurp(dir.stats_dir() / sums_name),
                  "[WINDOWS]\r\nDAY=" + local_date() + "\r\nWEEK=" + std::to_string(past_sum(past, in_this_week)) +
                      "\r\nMONTH=" + std::to_string(past_sum(past, in_this_month)) + "\r\n");
    }
}

// One process holds the lock of the plain key while three runs are timed: the same key, which must
// wait and then go on; another key, which must not wait; and the same key again once the holder is
// dead. The checks follow at the end, so they add nothing to the times.
TEST(Faults, HeldLockDelaysARunByTheBoundAndNoMore) {
    std::string holder = env("IPDAILYLIM_LOCK_HOLDER");
    if (holder.empty()) GTEST_SKIP() << "IPDAILYLIM_LOCK_HOLDER names no program";
    CaseDir dir;
    write_settings(dir, 128000);
    fs::create_directory(dir.stats_dir());
    fs::path file = request_file(dir, 1);
    fs::path ready = dir.files() / "holding";
    pid_t holding = start_program(dir.gate(), {host_path(dir.stats_dir() / "IpDailyLim.lock"), kPlainKey, "8",
                                               host_path(ready)}, -1, holder);
    // Waits up to 10 seconds (400 times 25 ms) for the holder's sign that it has the lock. A run
    // started earlier could find the lock free and would measure nothing.
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(ready)) << "the holder did not take the lock";

    auto t0 = std::chrono::steady_clock::now();
    RunResult r = run_program(dir.gate(), request("17", kPlainKey, file));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Read at once, because the last run below adds to the same total.
    std::string total_past_the_bound = slurp(dir.stats(kPlainKey));
    RunResult other = run_program(dir.gate(), request("17", "10.0.0.8", file));
    // The clock started before the first run, so that run's time is taken off to leave the second
    // one's.
    double other_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - seconds;
    kill(holding, SIGKILL);   // a holder that dies lets go of the lock with its life
    wait_program(holding);
    // Timed only after the holder has been waited for, so its end is not counted as the run's
    // delay.
    auto t1 = std::chrono::steady_clock::now();
    RunResult after_death = run_program(dir.gate(), request("17", kPlainKey, file));
    double after_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();

    EXPECT_EQ(r.status, 0);
    // The lower bound shows that the run did wait for the lock; without it a gate that ignores
    // locks would pass.
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 4.0);
    EXPECT_EQ(total_past_the_bound, stats_bytes("1")) << "past the bound the run goes on unlocked";
    EXPECT_LT(other_seconds, 1.5) << "another key does not wait";
    EXPECT_EQ(slurp(dir.stats("10.0.0.8")), stats_bytes("1"));
    EXPECT_EQ(after_death.status, 0);
    EXPECT_LT(after_seconds, 1.5) << "the dead holder's lock is gone";
    EXPECT_EQ(slurp(dir.stats(kPlainKey)), stats_bytes("2"));
}

// Every file and folder under `root` with its contents, but for the empty
// lock file that any limited request may leave in the statistics folder.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // `root` must be the folder above the gate's, since the path skipped below starts with
    // "gate/". A lock file with anything in it is not skipped and shows up as a change.
    std::map<std::string, std::string> tree;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (rel == "gate/Daily_IP_Stat/IpDailyLim.lock" && fs::file_size(e.path()) == 0) continue;
        tree[rel] = e.is_directory() ? "<folder>" : slurp(e.path());
    }
    return tree;
}

TEST(Faults, ReadOnlyCurrentDirectoryChangesNothing) {
    CaseDir dir;
    // A 1 KiB request is within the limit of 500, so no reply is due either and the whole tree
    // must stay as it was.
    write_settings(dir, 500);
    fs::path file = request_file(dir, 1);
    // As root, permission bits do not stop writes; the immutable flag does.
    if (std::system(("chattr +i '" + dir.gate().string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    auto before = snapshot(dir.gate().parent_path());
    RunResult r = run_program(dir.gate(), request("17", kPlainKey, file));
    // Taken while the flag is still set; the comparison waits until the flag is off again.
    auto after = snapshot(dir.gate().parent_path());
    (void)std::system(("chattr -i '" + dir.gate().string() + "'").c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(before, after);
}

// A plain file takes the folder's name, so no total can be stored. The run must still end with
// status 0 and leave that file as it is.
TEST(Faults, StatisticsFolderThatIsAFile) {
    CaseDir dir;
    write_settings(dir, 500);
    spit(dir.stats_dir(), "not a folder");
    fs::path file = request_file(dir, 1);
    auto before = snapshot(dir.gate().parent_path());
    RunResult r = run_program(dir.gate(), request("17", kPlainKey, file));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(before, snapshot(dir.gate().parent_path()));
}

TEST(Faults, ReplyPathTooLongIsNotFormed) {
    CaseDir dir;
    // The path grows by 14 characters a step until it has at least 230, which leaves too little
    // room for the output folder and the reply's name beneath it.
    fs::path deep = dir.server();
    while (host_path(deep).size() < 230) deep /= "deeper-folder";
    fs::create_directories(deep / "output");
    // Written by hand because write_settings would name the usual server folder. With 1 KiB
    // already stored and a limit of 1, the next KiB makes 2 and is denied, so a reply would be
    // due.
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=1\r\nTOVRIKPATH=" + host_path(deep) + "\r\n");
    fs::create_directory(dir.stats_dir());
    spit(dir.stats(kPlainKey), stats_bytes("1"));
    fs::path file = request_file(dir, 1);
    auto before = snapshot(dir.gate().parent_path());
    RunResult r = run_program(dir.gate(), request("17", kPlainKey, file));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(before, snapshot(dir.gate().parent_path())) << "denied, and no reply anywhere";
}

// A current directory so long that the gate's own paths can't be formed
// beneath it: nothing may be written, neither there nor in any root folder.
TEST(Faults, CurrentDirectoryTooLongForTheGatesPaths) {
    CaseDir dir;
    fs::path deep = dir.gate();
    while (host_path(deep).size() < 245) deep /= "d";
    fs::create_directories(deep);
    fs::path file = request_file(dir, 1);
    // Either name may already be in the root folder before the run; the checks on them at the end
    // are then left out, as they would prove nothing.
    bool root_lock_before = fs::exists("/IpDailyLim.lock") || fs::exists("/Daily_IP_Stat");
    auto before = snapshot(dir.gate().parent_path());
    RunResult r = run_program(deep, request("17", kPlainKey, file));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(before, snapshot(dir.gate().parent_path()));
    if (!root_lock_before) {
        EXPECT_FALSE(fs::exists("/IpDailyLim.lock"));
        EXPECT_FALSE(fs::exists("/Daily_IP_Stat"));
    }
}

struct KeyCase {
    std::string key;
    const char* encoded;   // its part of the file name; nullptr: no file can be formed
};

// Key number i requests i + 1 KiB, so each total tells whose it is. "::1" asks for 8 and "%3A%3A1"
// for 9; if both led to one file it would hold 17. They stay apart because the percent sign is
// itself encoded.
TEST(CraftedNames, KeysStayInsideTheStatisticsFolderAndNeverShareATotal) {
    const std::vector<KeyCase> keys = {
        {kPlainKey, kPlainKey},
        {"staff-group_2", "staff-group_2"},
        {"..\\x", "..%5Cx"},
        {"../x", "..%2Fx"},
        {"x\\..\\..\\..\\victim", "x%5C..%5C..%5C..%5Cvictim"},
        {"C:\\x", "C%3A%5Cx"},
        {"a:b", "a%3Ab"},
        {"::1", "%3A%3A1"},
        {"%3A%3A1", "%253A%253A1"},
        {"fe80::1%12", "fe80%3A%3A1%2512"},
        {"*", "%2A"},
        {"?", "%3F"},
        {"<>|\"", "%3C%3E%7C%22"},
        {"a\x01" "b\x1f", "a%01b%1F"},
        {std::string(300, 'k'), nullptr},
    };
    CaseDir dir;
    write_settings(dir, 128000);
    spit(dir.gate().parent_path() / "victim", "keep");
    // The request files are made before the snapshot, so that they do not count as changes.
    for (size_t i = 0; i < keys.size(); ++i) request_file(dir, i + 1);
    auto before = snapshot(dir.gate().parent_path());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(run_program(dir.gate(), request("17", keys[i].key, request_file(dir, i + 1))).status, 0);

    auto after = snapshot(dir.gate().parent_path());
    for (auto& [path, contents] : after) {
        if (path.rfind("gate/Daily_IP_Stat", 0) != 0) {
            EXPECT_EQ(before[path], contents) << path;
        }
    }
    // The loop above looks at what is there afterwards; this one finds what has gone.
    for (auto& [path, contents] : before) EXPECT_TRUE(after.count(path)) << path << " was removed";

    std::map<std::string, std::string> want;
    // A key with no possible file name is left out, so comparing the whole maps also fails on an
    // unexpected file.
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].encoded) want[today_stats_name(keys[i].encoded)] = stats_bytes(std::to_string(i + 1));
    std::map<std::string, std::string> got;
    for (auto& e : fs::directory_iterator(dir.stats_dir()))
        if (e.path().filename() != "IpDailyLim.lock") got[e.path().filename().string()] = slurp(e.path());
    EXPECT_EQ(got, want);
}

TEST(CraftedNames, ReplyIdsThatCouldNameAnotherFileGetNoReply) {
    const std::vector<std::string> ids = {
        "..\\evil", "../evil", "x\\..\\..\\victim", "x/../../victim", "C:\\x", "a:b", "::1",
        "*", "?", "", "\x01", "a|b", std::string(300, 'r'),
    };
    CaseDir dir;
    // With a limit of 0 every request is denied, so each id in the table would get a reply if its
    // name were accepted.
    write_settings(dir, 0);
    fs::create_directory(dir.stats_dir());
    spit(dir.stats(kPlainKey), stats_bytes("5"));
    spit(dir.server() / "victim", "keep");
    spit(dir.server() / "output" / "ask-onFilePreDownload.x", "keep");
    fs::path file = request_file(dir, 1);
    auto before = snapshot(dir.gate().parent_path());
    // One snapshot serves all ids, since no run may change anything, not even the stored total of
    // 5.
    for (const std::string& id : ids) {
        EXPECT_EQ(run_program(dir.gate(), request(id, kPlainKey, file)).status, 0);
        EXPECT_EQ(before, snapshot(dir.gate().parent_path())) << "reply id " << id;
    }
    // The same denial with a plain identifier is answered, so the table can fail.
    EXPECT_EQ(run_program(dir.gate(), request("ok-17", kPlainKey, file)).status, 0);
    EXPECT_EQ(slurp(dir.reply("ok-17")), kPerIp);
}

}  // namespace
