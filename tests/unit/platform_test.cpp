// The platform layer on real disk, in a scoped temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/ini_file.h"
#include "gate/run.h"
#include "harness/ini_read.h"
#include "harness/test_paths.h"
#include "platform/winops.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_paths::ScopedDir;
using testing_paths::slurp;
using testing_paths::spit;

// Every existence test is the operation itself: what it found is its
// result, so nothing is asked first and nothing can change in between. On
// POSIX '?', '*' and '[' are characters of a name like any other.
TEST(FileOperations, TheOperationSaysWhatItFound) {
    ScopedDir dir;
    spit(dir.path() / "a.txt", std::string(3000, 'x'));
    spit(dir.path() / "a1", std::string(5000, 'y'));
    fs::create_directory(dir.path() / "sub");
    struct Case { std::string path; ReadResult measured; uint64_t size; };
    std::vector<Case> cases = {
        {dir.str("a.txt"), ReadResult::ok, 3000},
        {dir.str() + "\\a.txt", ReadResult::ok, 3000},          // gate-style separators
        {dir.str("missing"), ReadResult::absent, 0},
        {dir.str() + "\\missing\\a.txt", ReadResult::absent, 0},
        {"", ReadResult::absent, 0},                          // an empty path names no file
    };
#ifndef _WIN32
    cases.push_back({dir.str("sub"), ReadResult::not_a_file, 0});
    for (const char* name : {"a?", "a*", "a[1]"}) cases.push_back({dir.str(name), ReadResult::absent, 0});
    spit(dir.path() / "b?", std::string(1024, 'z'));
    cases.push_back({dir.str("b?"), ReadResult::ok, 1024});
#else
    cases.push_back({dir.str("sub"), ReadResult::error, 0});   // a folder can't be opened as a file
#endif
    for (const Case& c : cases) {
        uint64_t size = 0;
        EXPECT_EQ(os_measure_file(c.path.c_str(), &size), c.measured) << c.path;
        if (c.measured == ReadResult::ok) {
            EXPECT_EQ(size, c.size) << c.path;
        }
    }
    char buf[16];
    size_t len = 0;
    EXPECT_EQ(os_read_file(dir.str("sub").c_str(), buf, sizeof buf, &len), ReadResult::not_a_file);
    EXPECT_EQ(os_read_file(dir.str("missing").c_str(), buf, sizeof buf, &len), ReadResult::absent);
    EXPECT_EQ(os_target_kind(dir.str("sub").c_str()), EntryKind::directory);
    EXPECT_EQ(os_target_kind(dir.str("a1").c_str()), EntryKind::file);
    EXPECT_EQ(os_target_kind(dir.str("missing").c_str()), EntryKind::absent);
    EXPECT_FALSE(os_delete_file(dir.str("missing").c_str()));
    EXPECT_FALSE(os_delete_file(dir.str("sub").c_str())) << "a folder is no file to delete";
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
}

TEST(FileOperations, ReadWholeFileWithinItsRoom) {
    ScopedDir dir;
    spit(dir.path() / "f", "12345");
    char buf[8];
    size_t len = 0;
    EXPECT_EQ(os_read_file(dir.str("f").c_str(), buf, 5, &len), ReadResult::ok);
    EXPECT_EQ(std::string(buf, len), "12345");
    EXPECT_EQ(os_read_file(dir.str("f").c_str(), buf, 4, &len), ReadResult::too_large)
        << "a file past the room must not read as its first part";
    EXPECT_EQ(len, 5u) << "its size is told, so the caller can make room";
    EXPECT_EQ(os_read_file(dir.str("none").c_str(), buf, 8, &len), ReadResult::absent);
}

TEST(FileOperations, ReplaceLeavesOnlyTheNewFile) {
    ScopedDir dir;
    std::string path = dir.str("IPS-k.ini"), temp = dir.str("IPS~00001.tmp");
    spit(path, "old contents, longer than the new");
    spit(temp, "a stale temporary of a killed run");
    for (bool flush : {false, true}) {
        ASSERT_TRUE(os_replace_file(path.c_str(), temp.c_str(), "new", 3, flush));
        EXPECT_EQ(slurp(path), "new");
        int entries = 0;
        for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
        EXPECT_EQ(entries, 1) << "no temporary file is left beside it";
    }
    EXPECT_FALSE(os_replace_file(dir.str("no_dir\\f").c_str(), dir.str("no_dir\\t").c_str(), "x", 1, false));
    EXPECT_FALSE(os_replace_file("", temp.c_str(), "x", 1, false));
    EXPECT_FALSE(os_replace_file(path.c_str(), "", "x", 1, false));
    fs::create_directory(temp);   // a temporary that can't be removed or created: nothing changes
    EXPECT_FALSE(os_replace_file(path.c_str(), temp.c_str(), "other", 5, false));
    EXPECT_EQ(slurp(path), "new");
}

TEST(FileOperations, OverwriteOpenDoesNotTruncate) {
    ScopedDir dir;
    std::string path = dir.str("reply");
    spit(path, "ABCDEFGH");
    OsFile f = os_open_for_overwrite(path.c_str());
    ASSERT_NE(f, kNoFile);
    EXPECT_TRUE(os_write(f, "xy", 2));
    os_close(f);
    EXPECT_EQ(slurp(path), "xyCDEFGH");
    EXPECT_EQ(os_open_for_overwrite(dir.str("missing_dir\\r").c_str()), kNoFile);
}

TEST(FileOperations, DirectoryAndDelete) {
    ScopedDir dir;
    std::string sub = dir.str("Daily_IP_Stat");
    EXPECT_TRUE(os_create_directory(sub.c_str()));
    EXPECT_FALSE(os_create_directory(sub.c_str()));
    EXPECT_FALSE(os_create_directory(dir.str("a\\b\\c").c_str())) << "one level only";
    spit(dir.path() / "f", "x");
    EXPECT_TRUE(os_delete_file(dir.str("f").c_str()));
    EXPECT_FALSE(os_delete_file(dir.str("f").c_str()));
}

// A move to a new name never takes one that is there, a second name of the
// same file included (a move stopped between its steps leaves one).
TEST(FileOperations, MoveNeverOverAName) {
    ScopedDir dir;
    spit(dir.path() / "a", "1");
    spit(dir.path() / "other", "2");
    EXPECT_TRUE(os_move_new(dir.str("a").c_str(), dir.str("b").c_str()));
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    EXPECT_EQ(slurp(dir.str("b")), "1");
    EXPECT_FALSE(os_move_new(dir.str("b").c_str(), dir.str("other").c_str()));
    EXPECT_EQ(slurp(dir.str("b")), "1");
    EXPECT_EQ(slurp(dir.str("other")), "2");
    fs::create_hard_link(dir.path() / "b", dir.path() / "b2");
    EXPECT_FALSE(os_move_new(dir.str("b").c_str(), dir.str("b2").c_str())) << "both names stay: no move";
    EXPECT_TRUE(fs::exists(dir.path() / "b"));
    EXPECT_FALSE(os_move_new(dir.str("missing").c_str(), dir.str("c").c_str()));

    struct Case { const char* a; const char* b; bool same; };
    for (const Case& c : {Case{"b", "b2", true}, Case{"b2", "b", true}, Case{"b", "other", false},
                          Case{"b", "missing", false}, Case{"missing", "missing", false}}) {
        EXPECT_EQ(os_same_file(dir.str(c.a).c_str(), dir.str(c.b).c_str()), c.same) << c.a << " " << c.b;
    }
}

TEST(MeasureRequest, CountsWholeKibibytes) {
    ScopedDir dir;
    struct Case { uint64_t size; uint32_t kb; };
    const Case cases[] = {
        {0, 0}, {1023, 0}, {1024, 1}, {1025, 1}, {2047, 1}, {2048, 2},
        {(1ull << 32) + 5000, 4194308},           // 4 GiB and more count whole
        {(1ull << 42) + 4096, 4294967295u},       // capped at the 32-bit count
    };
    for (const Case& c : cases) {
        fs::path p = dir.path() / ("f" + std::to_string(c.size));
        spit(p, "");
        std::error_code ec;
        fs::resize_file(p, c.size, ec);   // sparse where the file system allows
        if (ec && c.size > (1ull << 33)) {
            // Wine refuses sparse files this large; the native build still checks the cap.
            printf("skipped: a file of %llu bytes can't be made here (%s)\n",
                   static_cast<unsigned long long>(c.size), ec.message().c_str());
            continue;
        }
        ASSERT_FALSE(ec) << "cannot make a file of " << c.size << " bytes: " << ec.message();
        EXPECT_EQ(measure_request_kb(p.string().c_str()), c.kb) << c.size;
        fs::remove(p);
    }
    EXPECT_EQ(measure_request_kb(dir.str().c_str()), 0u) << "a directory counts nothing";
    EXPECT_EQ(measure_request_kb(dir.str("missing").c_str()), 0u);
}

TEST(LocalTime, IsAPlausibleCalendarDate) {
    LocalTime d{};
    os_local_time(&d);
    EXPECT_GE(d.year, 2020);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
    EXPECT_GE(d.day, 1);
    EXPECT_LE(d.day, 31);
}

// Whether another holder can take `slot` within `wait_ms`. Locks belong to a
// handle on Windows and to a process on POSIX, so POSIX asks a child.
bool other_holder_gets(const std::string& path, uint32_t slot, uint32_t wait_ms) {
    const std::string temp = path + "~t";
#ifdef _WIN32
    OsFile lock = os_lock_slot(path.c_str(), slot, wait_ms, temp.c_str());
    if (lock == kNoFile) return false;
    os_unlock_slot(lock, slot);
    return true;
#else
    pid_t pid = fork();
    if (pid == 0) {
        OsFile lock = os_lock_slot(path.c_str(), slot, wait_ms, temp.c_str());
        _exit(lock == kNoFile ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

TEST(SlotLock, HoldsOneSlotAndWaitsNoLongerThanAsked) {
    ScopedDir dir;
    std::string path = dir.str("IpDailyLim.lock"), temp = dir.str("IpDailyLim.lock~1");
    EXPECT_EQ(os_lock_slot(path.c_str(), 7, 0, nullptr), kNoFile) << "only the gate makes the lock file";
    EXPECT_FALSE(fs::exists(path));
    OsFile held = os_lock_slot(path.c_str(), 7, 0, temp.c_str());
    ASSERT_NE(held, kNoFile);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(other_holder_gets(path, 7, 300));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 0.25) << "gave up before the wait";
    EXPECT_TRUE(other_holder_gets(path, 8, 0)) << "another key's slot is free";
    os_unlock_slot(held, 7);
    EXPECT_TRUE(other_holder_gets(path, 7, 0)) << "released";
    EXPECT_EQ(os_lock_slot(dir.str("missing\\x.lock").c_str(), 7, 0, dir.str("missing\\x.lock~1").c_str()), kNoFile);
    OsFile existing = os_lock_slot(path.c_str(), 7, 0, nullptr);
    EXPECT_NE(existing, kNoFile) << "an existing lock file is used without create";
    if (existing != kNoFile) os_unlock_slot(existing, 7);
}

}  // namespace
