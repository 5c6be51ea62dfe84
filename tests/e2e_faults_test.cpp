// The statistics folder as an administrator's machine leaves it: a lock file
// made by root or broken, links planted at the gate's names, files edited to
// any size, full disks, and (on Windows) other programs holding today's file.
// Each case checks the totals exactly and that nothing outside changed.
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "e2e_support.h"
#include "core/layout.h"

namespace {

using namespace e2e;

constexpr char kLockName[] = "IpDailyLim.lock";

void write_settings(const CaseDir& dir, long long limit, const std::string& tail = "") {
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=" + std::to_string(limit) + "\r\nTOVRIKPATH=" +
                             host_path(dir.server()) + "\r\n" + tail);
    fs::create_directories(dir.server() / "output");
}

fs::path request_file(const CaseDir& dir, size_t kib) {
    fs::path p = dir.files() / ("f" + std::to_string(kib));
    if (!fs::exists(p)) spit(p, std::string(kib * 1024, 'x'));
    return p;
}

std::vector<std::string> request(const fs::path& file, const std::string& reply_id = kReplyId) {
    return {reply_id, kKey, host_path(file), "unlimited", "2", "i"};
}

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
         (void)run_program(dir.gate(), request(dir.files() / "f1", "first"));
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
        fs::path file = request_file(dir, 1);
        request_file(dir, 1);
        spit(dir.files() / "victim", "keep");
        if (c.as_nobody) open_to_everyone(dir);
        c.prepare(dir, dir.stats_dir() / kLockName);
        fs::remove(dir.stats());   // a preparing run's total is not this case's
        auto before = outside_stats(dir);
        std::vector<pid_t> pids;
        for (int i = 0; i < 64; ++i)
            pids.push_back(start_program(dir.gate(), request(file), -1, env("IPDAILYLIM_GATE"),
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
        EXPECT_EQ(run_program(dir.gate(), request(request_file(dir, 1))).status, 0);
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
        EXPECT_EQ(run_program(dir.gate(), request(request_file(dir, 10))).status, 0);
        EXPECT_EQ(slurp(dir.reply()), kPerIp) << "495 + 10 over 500";
        EXPECT_EQ(run_program(dir.gate(), request(request_file(dir, 5))).status, 0);
        EXPECT_FALSE(fs::exists(dir.reply()));
        EXPECT_EQ(slurp(dir.stats()), "[DAILY]\r\nDL=500\r\n" + tail);

        CaseDir other;
        write_settings(other, 5, tail);
        fs::create_directory(other.stats_dir());
        spit(other.stats(), stats_bytes("0"));
        EXPECT_EQ(run_program(other.gate(), request(request_file(other, 10))).status, 0);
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
        EXPECT_EQ(run_program(dir.gate(), request(request_file(dir, 1))).status, 0);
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
        EXPECT_EQ(run_program(dir.gate(), request(request_file(dir, 1))).status, 0);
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
        fs::path file = request_file(dir, 1);
        fs::path ready = dir.files() / "holding";
        pid_t holding = start_program(dir.files(), {"hold-open", host_path(dir.stats()), std::to_string(h.ms),
                                                    host_path(ready)}, -1, holder);
        for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(ready)) << "the holder did not open the file";
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(run_program(dir.gate(), request(file)).status, 0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, h.bound_s);
        EXPECT_EQ(slurp(dir.stats()), stats_bytes(h.want_dl));
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        kill(holding, SIGKILL);
        wait_program(holding);
    }
}

}  // namespace
