// Faults around the gate. Of the statistics folder as an administrator's
// machine leaves it: a lock file made by root or broken, links planted at the
// gate's names, files edited to any size, a file in its place, full disks,
// and (on Windows) other programs holding today's file. Of the run: killed
// midway, a key's lock held, a read-only current directory, paths too long
// to form. Each case checks the totals exactly and that nothing outside
// changed.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "core/layout.h"
#include "store/files/names.h"
#include "harness/e2e_support.h"

namespace {

using namespace e2e;

constexpr char kLockName[] = "IpDailyLim.lock";

// Every file under `root` with its contents, but for the statistics folder.
std::map<std::string, std::string> outside_stats(const CaseDir& dir) {
    std::map<std::string, std::string> tree;
    fs::path root = dir.gate().parent_path();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == dir.stats_dir()) {
            it.disable_recursion_pending();
            continue;
        }
        std::string rel = fs::relative(it->path(), root).string();
        tree[rel] = it->is_symlink() ? "<link>" : it->is_directory() ? "<folder>" : slurp(it->path());
    }
    return tree;
}

// Names in the statistics folder that are neither the lock file nor one of
// the day's statistics files: temporaries a run left behind.
std::vector<std::string> leftovers(const CaseDir& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.stats_dir())) {
        std::string name = e.path().filename().string();
        if (name != kLockName && name.rfind("IPS-", 0) != 0) names.push_back(name);
    }
    return names;
}

bool can_run_as_nobody() {
    static const int ok = std::system("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- true "
                                      ">/dev/null 2>&1") == 0 ? 1 : 0;
    return ok == 1 && getuid() == 0;
}

// Opens a case's folders to the account `nobody`, as the FTP server's
// account has them.
void open_to_everyone(const CaseDir& dir) {
    for (const fs::path& p : {dir.gate(), dir.stats_dir(), dir.server() / "output"})
        fs::permissions(p, fs::perms::all);
}

// Wine shows a program a unix link as the file it names, never as a link
// (its delete even removes the target), so the link cases are the native
// build's; on Windows the gate opens and removes links as reparse points.
struct LockCase {
    const char* name;
    bool as_nobody;                    // the gate runs as another account than the file's owner
    bool native_only;                  // a FIFO, a link, another account: none of them under Wine
    void (*prepare)(const CaseDir& dir, const fs::path& lock);
};

const LockCase kLockCases[] = {
    {"lock file missing", false, false, [](const CaseDir&, const fs::path&) {}},
    {"lock file read-only", false, false,
     [](const CaseDir&, const fs::path& lock) {
         spit(lock, "");
         fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     }},
    {"lock file owned by root, mode 0644, the gate another account", true, true,
     [](const CaseDir&, const fs::path& lock) {
         spit(lock, "");
         fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
     }},
    {"lock file made by the gate as root, then the gate as another account", true, true,
     [](const CaseDir& dir, const fs::path&) {
         ::umask(022);
         (void)run_program(dir.gate(), request("first", kKey, dir.files() / "f1", "i"));
     }},
    {"an empty folder in its place", false, false,
     [](const CaseDir&, const fs::path& lock) { fs::create_directory(lock); }},
    {"a FIFO in its place", false, true,
     [](const CaseDir&, const fs::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
    {"a dangling link in its place", false, true,
     [](const CaseDir& dir, const fs::path& lock) {
         fs::create_symlink(dir.files() / "created-through-the-link", lock);
     }},
    {"a link to a file outside in its place", false, true,
     [](const CaseDir& dir, const fs::path& lock) { fs::create_symlink(dir.files() / "victim", lock); }},
};

// 64 overlapping runs of 1 KiB store exactly 64 KiB, whatever lock file they find.
TEST(FolderFaults, EveryLockFileCaseStillSerialises) {
    for (const LockCase& c : kLockCases) {
        SCOPED_TRACE(c.name);
        if (c.native_only && under_wine()) {
            printf("skipped under Wine: %s\n", c.name);
            continue;
        }
        if (c.as_nobody && !can_run_as_nobody()) {
            printf("skipped: %s (needs root and setpriv)\n", c.name);
            continue;
        }
        CaseDir dir;
        write_settings(dir, 128000);
        fs::create_directory(dir.stats_dir());
        fs::path file = file_of(dir, 1);
        file_of(dir, 1);
        spit(dir.files() / "victim", "keep");
        if (c.as_nobody) open_to_everyone(dir);
        c.prepare(dir, dir.stats_dir() / kLockName);
        fs::remove(dir.stats());   // a preparing run's total is not this case's
        auto before = outside_stats(dir);
        std::vector<pid_t> pids;
        for (int i = 0; i < 64; ++i)
            pids.push_back(start_program(dir.gate(), request(kReplyId, kKey, file, "i"), -1, env("IPDAILYLIM_GATE"),
                                         c.as_nobody ? as_nobody() : std::vector<std::string>{}));
        for (pid_t pid : pids) EXPECT_EQ(wait_program(pid), 0);
        EXPECT_EQ(slurp(dir.stats()), stats_bytes("64"));
        EXPECT_EQ(outside_stats(dir), before) << "nothing outside the statistics folder changes";
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dir.files() / "created-through-the-link"));
    }
}

// A link planted at the name of a slot's temporary, or a stale temporary of a
// killed run there: the link is never written through, and after the slot's
// next run, allowed or denied, nothing is left there.
TEST(FolderFaults, PlantedTemporariesAreNeverWrittenThrough) {
    const std::string temp = "IPS~" + [] {
        char hex[8];
        snprintf(hex, sizeof hex, "%05x", lock_slot(kKey));
        return std::string(hex);
    }() + ".tmp";
    struct Plant { const char* name; bool link; long long limit; const char* want_dl; };
    const Plant plants[] = {
        {"a link to a file outside, allowed run", true, 128000, "1"},
        {"a stale temporary, allowed run", false, 128000, "1"},
        {"a stale temporary, denied run", false, 0, nullptr},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.name);
        if (p.link && under_wine()) {
            printf("skipped under Wine: %s (Wine shows no links)\n", p.name);
            continue;
        }
        CaseDir dir;
        write_settings(dir, p.limit);
        fs::create_directory(dir.stats_dir());
        fs::path victim = dir.files() / "victim";
        spit(victim, "keep");
        if (p.link)
            fs::create_symlink(victim, dir.stats_dir() / temp);
        else
            spit(dir.stats_dir() / temp, "[DAILY]\r\nDL=99");
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file_of(dir, 1), "i")).status, 0);
        EXPECT_EQ(slurp(victim), "keep");
        if (p.want_dl)
            EXPECT_EQ(slurp(dir.stats()), stats_bytes(p.want_dl));
        else
            EXPECT_EQ(slurp(dir.reply()), kPerIp);
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    }
}

std::string padded(const std::string& head, size_t bytes) {
    std::string text = head;
    while (text.size() < bytes) text += "; a comment line that an editor or a script left here\r\n";
    return text;
}

// Files far past any fixed buffer read as the system reader reads them, and a
// statistics file is rewritten with its other lines kept.
TEST(FolderFaults, LargeStatisticsAndSettingsFilesReadWhole) {
    for (size_t bytes : {size_t{70 * 1000}, size_t{50 * 1000 * 1000}}) {
        SCOPED_TRACE(bytes);
        CaseDir dir;
        write_settings(dir, 500);
        fs::create_directory(dir.stats_dir());
        std::string tail = padded("", bytes);
        spit(dir.stats(), "[DAILY]\r\nDL=495\r\n" + tail);
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file_of(dir, 10), "i")).status, 0);
        EXPECT_EQ(slurp(dir.reply()), kPerIp) << "495 + 10 over 500";
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file_of(dir, 5), "i")).status, 0);
        EXPECT_FALSE(fs::exists(dir.reply()));
        EXPECT_EQ(slurp(dir.stats()), "[DAILY]\r\nDL=500\r\n" + tail);

        CaseDir other;
        write_settings(other, 5, tail);
        fs::create_directory(other.stats_dir());
        spit(other.stats(), stats_bytes("0"));
        EXPECT_EQ(run_program(other.gate(), request(kReplyId, kKey, file_of(other, 10), "i")).status, 0);
        EXPECT_EQ(slurp(other.reply()), kPerIp) << "the limit of 5 read from the large settings file";
    }
}

// A small file system mounted over a folder for one case, to be filled to
// the last byte; unmounted when the case ends.
class FullDisk {
  public:
    explicit FullDisk(const fs::path& where) : where_(where) {
        fs::create_directories(where);
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    void fill() const {
        spit(where_ / "filler", std::string(1 << 20, 'f'));   // cut short where the disk ends
        for (int i = 0; i < 64; ++i) spit(where_ / ("small" + std::to_string(i)), "x");
    }
    ~FullDisk() {
        if (mounted_) (void)umount(where_.c_str());
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path where_;
    bool mounted_ = false;
};

TEST(FolderFaults, FullDisks) {
    {
        SCOPED_TRACE("the reply folder on a full disk");
        CaseDir dir;
        write_settings(dir, 0);
        fs::create_directory(dir.stats_dir());
        spit(dir.stats(), stats_bytes("5"));
        FullDisk full(dir.server() / "output");
        if (!full.mounted()) GTEST_SKIP() << "mount is not allowed here";
        full.fill();
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file_of(dir, 1), "i")).status, 0);
        EXPECT_FALSE(fs::exists(dir.reply())) << "no reply without its whole \"0\" line";
        EXPECT_EQ(slurp(dir.stats()), stats_bytes("5"));
    }
    {
        SCOPED_TRACE("the statistics folder on a full disk");
        CaseDir dir;
        write_settings(dir, 128000);
        FullDisk full(dir.stats_dir());
        if (!full.mounted()) GTEST_SKIP() << "mount is not allowed here";
        spit(dir.stats(), stats_bytes("7"));
        full.fill();
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file_of(dir, 1), "i")).status, 0);
        EXPECT_EQ(slurp(dir.stats()), stats_bytes("7")) << "the old total, whole";
        std::vector<std::string> left = leftovers(dir);
        for (const std::string& name : left) EXPECT_EQ(name.rfind("small", 0) == 0 || name == "filler", true) << name;
    }
}

// Windows: a virus scanner or backup agent holds today's file open without
// delete sharing. A moment's hold is waited out and the total stored; a long
// one ends the run within its bound.
TEST(FolderFaults, TodaysFileHeldByAnotherProgram) {
    if (!under_wine()) GTEST_SKIP() << "sharing modes are Windows' own";
    std::string holder = env("IPDAILYLIM_LOCK_HOLDER");
    if (holder.empty()) GTEST_SKIP() << "IPDAILYLIM_LOCK_HOLDER names no program";
    struct Hold { int ms; const char* want_dl; double bound_s; };
    for (const Hold& h : {Hold{200, "11", 5.0}, Hold{5000, "10", 3.0}}) {
        SCOPED_TRACE(h.ms);
        CaseDir dir;
        write_settings(dir, 128000);
        fs::create_directory(dir.stats_dir());
        spit(dir.stats(), stats_bytes("10"));
        fs::path file = file_of(dir, 1);
        fs::path ready = dir.files() / "holding";
        pid_t holding = start_program(dir.files(), {"hold-open", host_path(dir.stats()), std::to_string(h.ms),
                                                    host_path(ready)}, -1, holder);
        for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(ready)) << "the holder did not open the file";
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file, "i")).status, 0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, h.bound_s);
        EXPECT_EQ(slurp(dir.stats()), stats_bytes(h.want_dl));
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        kill(holding, SIGKILL);
        wait_program(holding);
    }
}

// The KiB of the past days (days before today) that `in` takes.
long long past_sum(const std::vector<std::pair<int, long long>>& past, bool (*in)(int ago)) {
    long long sum = 0;
    for (const auto& [ago, kib] : past)
        if (in(ago)) sum += kib;
    return sum;
}

bool in_this_month(int ago) { return local_date(ago).substr(0, 7) == local_date().substr(0, 7); }
bool in_this_week(int ago) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return ago <= (local.tm_wday + 6) % 7;
}

// Killed runs, with or without a monthly limit: the day's file is never
// broken or rolled back and loses no finished run's KiB, and with the
// window the key's sums of the past days stay exactly what those days hold.
TEST(RunFaults, KilledRunsNeverLeaveABrokenOrRolledBackTotal) {
    for (bool monthly : {false, true}) {
        SCOPED_TRACE(monthly ? "with a monthly limit" : "the day alone");
        CaseDir dir;
        write_settings(dir, 2000000000);
        const std::vector<std::pair<int, long long>> past = {{2, 40}, {3, 7}, {9, 100}};
        if (monthly) {
            spit(dir.settings(), slurp(dir.settings()) + "MONTHLY_KB=2000000000\r\nWEEKLY_KB=2000000000\r\n");
            fs::create_directories(dir.stats_dir());
            for (const auto& [ago, kib] : past)
                spit(dir.stats_dir() / ("IPS-" + std::string(kKey) + "-" + local_date(ago) + ".ini"),
                     stats_bytes(std::to_string(kib)));
        }
        fs::path file = file_of(dir, 1);
        unsigned seed = static_cast<unsigned>(time(nullptr));
        std::mt19937 rng(seed);
        // Wine runs take tens of milliseconds, native ones about one.
        std::uniform_int_distribution<int> delay_us(0, under_wine() ? 150000 : 3000);
        const int rounds = 40, batch = 8;
        long long last = 0, started = 0, completed = 0, killed = 0;
        for (int round = 0; round < rounds; ++round) {
            std::vector<pid_t> pids;
            for (int i = 0; i < batch; ++i) pids.push_back(start_program(dir.gate(), request("17", kKey, file, "i"), -1));
            started += batch;
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
            for (pid_t pid : pids)
                if (rng() % 2) kill(pid, SIGKILL);
            for (pid_t pid : pids) {
                int status = wait_program(pid);
                if (status == 0) ++completed;
                if (status == -1) ++killed;
            }
            if (!fs::exists(dir.stats(kKey))) continue;
            long long dl = read_dl_strictly(dir.stats(kKey));
            ASSERT_GE(dl, 0) << "unreadable total after round " << round << " (seed " << seed << "): "
                             << slurp(dir.stats(kKey));
            ASSERT_GE(dl, last) << "total rolled back (seed " << seed << ")";
            ASSERT_LE(dl, started);
            ASSERT_GE(dl, completed) << "a finished run's KiB was lost (seed " << seed << ")";
            last = dl;
        }
        printf("runs %lld, killed %lld, finished %lld, total %lld KiB (seed %u)\n", started, killed,
               completed, last, seed);
        // The slot's next run reclaims whatever temporary a killed run left.
        EXPECT_EQ(run_program(dir.gate(), request("17", kKey, file, "i")).status, 0);
        EXPECT_EQ(read_dl_strictly(dir.stats(kKey)), last + 1);
        std::string sums_name = "IPW-" + std::string(kKey) + ".ini";
        for (auto& e : fs::directory_iterator(dir.stats_dir())) {
            std::string name = e.path().filename().string();
            bool past_day = false;
            for (const auto& [ago, kib] : past)
                past_day |= name == "IPS-" + std::string(kKey) + "-" + local_date(ago) + ".ini";
            EXPECT_TRUE(name == "IpDailyLim.lock" || name == dir.stats(kKey).filename() ||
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

TEST(RunFaults, HeldLockDelaysARunByTheBoundAndNoMore) {
    std::string holder = env("IPDAILYLIM_LOCK_HOLDER");
    if (holder.empty()) GTEST_SKIP() << "IPDAILYLIM_LOCK_HOLDER names no program";
    CaseDir dir;
    write_settings(dir, 128000);
    fs::create_directory(dir.stats_dir());
    fs::path file = file_of(dir, 1);
    fs::path ready = dir.files() / "holding";
    pid_t holding = start_program(dir.gate(), {host_path(dir.stats_dir() / "IpDailyLim.lock"), kKey, "8",
                                               host_path(ready)}, -1, holder);
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(ready)) << "the holder did not take the lock";

    auto t0 = std::chrono::steady_clock::now();
    RunResult r = run_program(dir.gate(), request("17", kKey, file, "i"));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string total_past_the_bound = slurp(dir.stats(kKey));
    RunResult other = run_program(dir.gate(), request("17", "10.0.0.8", file, "i"));
    double other_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - seconds;
    kill(holding, SIGKILL);   // a holder that dies lets go of the lock with its life
    wait_program(holding);
    auto t1 = std::chrono::steady_clock::now();
    RunResult after_death = run_program(dir.gate(), request("17", kKey, file, "i"));
    double after_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();

    EXPECT_EQ(r.status, 0);
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 4.0);
    EXPECT_EQ(total_past_the_bound, stats_bytes("1")) << "past the bound the run goes on unlocked";
    EXPECT_LT(other_seconds, 1.5) << "another key does not wait";
    EXPECT_EQ(slurp(dir.stats("10.0.0.8")), stats_bytes("1"));
    EXPECT_EQ(after_death.status, 0);
    EXPECT_LT(after_seconds, 1.5) << "the dead holder's lock is gone";
    EXPECT_EQ(slurp(dir.stats(kKey)), stats_bytes("2"));
}

TEST(RunFaults, ReadOnlyCurrentDirectoryChangesNothing) {
    CaseDir dir;
    write_settings(dir, 500);
    fs::path file = file_of(dir, 1);
    // As root, permission bits do not stop writes; the immutable flag does.
    if (std::system(("chattr +i '" + dir.gate().string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    auto before = snapshot(dir.gate().parent_path());
    RunResult r = run_program(dir.gate(), request("17", kKey, file, "i"));
    auto after = snapshot(dir.gate().parent_path());
    (void)std::system(("chattr -i '" + dir.gate().string() + "'").c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(before, after);
}

TEST(FolderFaults, StatisticsFolderThatIsAFile) {
    CaseDir dir;
    write_settings(dir, 500);
    spit(dir.stats_dir(), "not a folder");
    fs::path file = file_of(dir, 1);
    auto before = snapshot(dir.gate().parent_path());
    RunResult r = run_program(dir.gate(), request("17", kKey, file, "i"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(before, snapshot(dir.gate().parent_path()));
}

TEST(RunFaults, ReplyPathTooLongIsNotFormed) {
    CaseDir dir;
    fs::path deep = dir.server();
    while (host_path(deep).size() < 230) deep /= "deeper-folder";
    fs::create_directories(deep / "output");
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=1\r\nTOVRIKPATH=" + host_path(deep) + "\r\n");
    fs::create_directory(dir.stats_dir());
    spit(dir.stats(kKey), stats_bytes("1"));
    fs::path file = file_of(dir, 1);
    auto before = snapshot(dir.gate().parent_path());
    RunResult r = run_program(dir.gate(), request("17", kKey, file, "i"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(before, snapshot(dir.gate().parent_path())) << "denied, and no reply anywhere";
}

// A current directory so long that the gate's own paths can't be formed
// beneath it: nothing may be written, neither there nor in any root folder.
TEST(RunFaults, CurrentDirectoryTooLongForTheGatesPaths) {
    CaseDir dir;
    fs::path deep = dir.gate();
    while (host_path(deep).size() < 245) deep /= "d";
    fs::create_directories(deep);
    fs::path file = file_of(dir, 1);
    bool root_lock_before = fs::exists("/IpDailyLim.lock") || fs::exists("/Daily_IP_Stat");
    auto before = snapshot(dir.gate().parent_path());
    RunResult r = run_program(deep, request("17", kKey, file, "i"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(before, snapshot(dir.gate().parent_path()));
    if (!root_lock_before) {
        EXPECT_FALSE(fs::exists("/IpDailyLim.lock"));
        EXPECT_FALSE(fs::exists("/Daily_IP_Stat"));
    }
}

}  // namespace
