// Names as a real FTP server hands them over: files and groups outside the
// ANSI code page, deep paths, two spellings of one group, settings and totals
// saved by other editors; and crafted keys and reply ids that must never
// name a file outside the gate's folders. The same cases run natively and against the .exe.
#include <map>

#include "harness/e2e_support.h"

namespace {

using namespace e2e;

// Statistics files in the folder, name to contents.
std::map<std::string, std::string> stats_files(const CaseDir& dir) {
    std::map<std::string, std::string> files;
    // directory_iterator throws on a folder that does not exist, so a case in which nothing was
    // stored yet gives an empty map. The lock file is left out below because it holds no total;
    // anything else found in the folder reaches the callers' comparisons.
    if (!fs::exists(dir.stats_dir())) return files;
    for (auto& e : fs::directory_iterator(dir.stats_dir()))
        if (e.path().filename() != "IpDailyLim.lock") files[e.path().filename().string()] = slurp(e.path());
    return files;
}

// Each name is tried on both sides of the limit of 50: 100 KiB must be refused, and the same file
// cut to 30 KiB must be counted. The stored 30 also shows that the refused 100 was never added.
TEST(Names, RequestedFilesOutsideTheAnsiPageAreMeasured) {
    for (const char* name : {"\xe6\x97\xa5\xe6\x9c\xac.bin", "\xc3\xa9.bin", "\xd0\x93\xd1\x80 \xe2\x82\xac.bin"}) {
        SCOPED_TRACE(name);
        CaseDir dir;
        write_settings(dir, 50);
        fs::path file = dir.files() / name;
        spit(file, std::string(100 * 1024, 'x'));
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file)).status, 0);
        EXPECT_EQ(slurp(dir.reply()), kPerIp) << "100 KiB over a limit of 50: refused";
        fs::remove(dir.reply());
        fs::resize_file(file, 30 * 1024);
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file)).status, 0);
        EXPECT_EQ(slurp(dir.stats()), stats_bytes("30"));
    }
}

TEST(Names, DeepRequestedPathsAreMeasured) {
    CaseDir dir;
    write_settings(dir, 128000);
    // Past Windows' plain 260-character limit under Wine, and past the room
    // an earlier native build gave such a path.
    const size_t want = under_wine() ? 300 : 400;
    // Each step adds 30 characters, a separator and a 29-character name, while more than 40 are
    // still missing, so at least 11 remain for the leaf and its separator.
    fs::path deep = dir.files();
    while (host_path(deep).size() + 40 < want) deep /= "a-folder-deep-in-the-ftp-tree";
    fs::create_directories(deep);
    // The leaf fills the path to exactly `want`, less one for its separator. For 400, a folder
    // path of 385 characters gets a leaf of 14.
    std::string leaf(want - host_path(deep).size() - 1, 'f');
    fs::path file = deep / leaf;
    ASSERT_EQ(host_path(file).size(), want);
    spit(file, std::string(7 * 1024, 'x'));
    EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file)).status, 0);
    EXPECT_EQ(slurp(dir.stats()), stats_bytes("7"));
}

TEST(Names, GroupsOutsideTheAnsiPageKeepTheirOwnTotals) {
    CaseDir dir;
    write_settings(dir, 128000);
    fs::path file = dir.files() / "f";
    spit(file, std::string(3 * 1024, 'x'));
    const std::string cyrillic = "\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0";   // Группа
    const std::string japanese = "\xe3\x82\xb0\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97";   // グループ
    const std::string german = "G\xc3\xa4ste";                                          // Gäste
    // The Cyrillic group comes twice with another between, so its 3 KiB must add up to 6 while the
    // others stay at 3. Comparing the whole map also fails on two groups in one file, or on a file
    // under a mangled name.
    for (const std::string& key : {cyrillic, japanese, cyrillic, german})
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, key, file)).status, 0);
    std::map<std::string, std::string> want = {
        {today_stats_name(cyrillic), stats_bytes("6")},
        {today_stats_name(japanese), stats_bytes("3")},
        {today_stats_name(german), stats_bytes("3")},
    };
    EXPECT_EQ(stats_files(dir), want);
}

// Windows keeps two spellings of a group in one file, folding letter case
// beyond ASCII too ("Группа", "группа"); natively they are two. Either way no
// overlapping run's KiB may be lost.
TEST(Names, TwoSpellingsOfOneGroupInParallelLoseNothing) {
    struct Spellings { const char* a; const char* b; };
    const Spellings pairs[] = {
        {"Staff", "staff"},
        {"\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0", "\xd0\xb3\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0"},   // Группа, группа
        {"\xce\x9f\xce\xbc\xce\xac\xce\xb4\xce\xb1", "\xce\xbf\xce\xbc\xce\xac\xce\xb4\xce\xb1"},                     // Ομάδα, ομάδα
        {"G\xc3\xa4ste", "G\xc3\x84STE"},                                                             // Gäste, GÄSTE
    };
    for (const Spellings& p : pairs) {
        SCOPED_TRACE(p.a);
        CaseDir dir;
        write_settings(dir, 128000);
        fs::path file = dir.files() / "f";
        spit(file, std::string(1024, 'x'));
        std::vector<pid_t> pids;
        // Odd runs take the first spelling and even runs the second, 24 of 1 KiB each. All are
        // started before the first is waited for, so that they overlap on the same totals.
        for (int i = 0; i < 48; ++i) pids.push_back(start_program(dir.gate(), request(kReplyId, i % 2 ? p.a : p.b, file), -1));
        for (pid_t pid : pids) EXPECT_EQ(wait_program(pid), 0);
        std::map<std::string, std::string> files = stats_files(dir);
        if (under_wine()) {
            // An assertion, since begin() below must not be read from an empty map. Which spelling
            // names the file depends on the run that got there first, so only its contents are
            // compared: 24 + 24 = 48.
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files.begin()->second, stats_bytes("48"));
        } else {
            std::map<std::string, std::string> want = {{today_stats_name(p.a), stats_bytes("24")},
                                                       {today_stats_name(p.b), stats_bytes("24")}};
            EXPECT_EQ(files, want);
        }
    }
}

// A current directory that makes today's statistics path exactly 255
// characters: the total is stored, with the lock and past the lock's wait.
TEST(Names, StatisticsPathOfTheFullLengthIsStored) {
    CaseDir dir;
    const std::string key = "10.0.0.7";
    // What follows the current directory in the statistics path: the folder with both its
    // separators, 15 characters, and the day's file name.
    const size_t tail = std::string("\\Daily_IP_Stat\\").size() + today_stats_name(key).size();
    fs::path cwd = dir.gate();
    while (host_path(cwd).size() + tail + 20 < 255) cwd /= "d";
    // Short folders bring the path to within 20 characters of 255, and this last one takes up the
    // rest, less one for its separator. If 19 are missing, it is 18 long.
    cwd /= std::string(255 - tail - host_path(cwd).size() - 1, 'g');
    fs::create_directories(cwd);
    ASSERT_EQ(host_path(cwd).size() + tail, 255u);
    // The gate is run from `cwd` here, so its settings have to lie there and not in the case's
    // usual folder.
    spit(cwd / "IpDailyLim.ini", "[SETUP]\r\nDAILY_KB=100\r\nTOVRIKPATH=" + host_path(dir.server()) + "\r\n");
    fs::path file = dir.files() / "f";
    spit(file, std::string(2 * 1024, 'x'));
    fs::path stats = cwd / "Daily_IP_Stat" / today_stats_name(key);
    EXPECT_EQ(run_program(cwd, request(kReplyId, key, file)).status, 0);
    EXPECT_EQ(slurp(stats), stats_bytes("2"));

    // The run that could take the lock has been checked by now, so a missing holder program skips
    // only the second half.
    std::string holder = env("IPDAILYLIM_LOCK_HOLDER");
    if (holder.empty()) GTEST_SKIP() << "IPDAILYLIM_LOCK_HOLDER names no program";
    fs::path ready = dir.files() / "holding";
    pid_t holding = start_program(dir.files(), {host_path(cwd / "Daily_IP_Stat" / "IpDailyLim.lock"), key, "6",
                                                host_path(ready)}, -1, holder);
    // Waits up to 10 seconds (400 times 25 ms) for the holder's ready file. Starting the gate
    // sooner could let it take the lock itself, and the unlocked way would go untested.
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) usleep(25000);
    ASSERT_TRUE(fs::exists(ready)) << "the holder did not take the lock";
    EXPECT_EQ(run_program(cwd, request(kReplyId, key, file)).status, 0);
    EXPECT_EQ(slurp(stats), stats_bytes("4")) << "stored through the unlocked run's own temporary";
    // The holder is stopped and waited for only after the total has been read, so the lock is not
    // given up by this test while the gate runs.
    kill(holding, SIGKILL);
    wait_program(holding);
    for (auto& e : fs::directory_iterator(cwd / "Daily_IP_Stat")) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "IpDailyLim.lock" || name == today_stats_name(key)) << name << " left behind";
    }
}

// Puts the byte-order mark first and widens each byte with a zero byte: "DL" in little endian is
// FF FE 44 00 4C 00. This is right for ASCII only, which therefore goes for the server path put
// into the settings too.
std::string utf16(const std::string& ascii, bool big_endian) {
    std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
    for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

// Notepad and other editors save with a byte-order mark, or as UTF-16; old
// DOS editors end a file with Ctrl-Z. Each reads as the administrator sees it.
TEST(Names, SettingsAndTotalsSavedByOtherEditors) {
    // How each file is encoded: the settings, today's total before the runs, and that total as the
    // gate must leave it. The lambdas below capture nothing, so they convert to these plain
    // function pointers.
    struct Case {
        const char* name;
        std::string (*settings)(const std::string& text);
        std::string (*today)(const std::string& text);
        std::string (*stored)(const std::string& text);
    };
    auto plain = [](const std::string& t) { return t; };
    auto bom = [](const std::string& t) { return "\xef\xbb\xbf" + t; };
    auto le = [](const std::string& t) { return utf16(t, false); };
    auto be = [](const std::string& t) { return utf16(t, true); };
    // Puts a Ctrl-Z before every carriage return as well as at the end, so each value is followed
    // by one: DAILY_KB=500 must still read as 500.
    auto ctrl_z = [](const std::string& t) {
        std::string out;
        for (char c : t) {
            if (c == '\r') out += '\x1a';
            out += c;
        }
        return out + "\x1a";
    };
    const Case cases[] = {
        {"settings with a UTF-8 mark", bom, plain, plain},
        {"settings in UTF-16 LE", le, plain, plain},
        {"settings in UTF-16 BE", be, plain, plain},
        {"settings ended by Ctrl-Z", ctrl_z, plain, plain},
        {"today's total with a UTF-8 mark", plain, bom, bom},
        {"today's total in UTF-16 LE", plain, le, le},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseDir dir;
        fs::create_directories(dir.server() / "output");
        spit(dir.settings(), c.settings("[SETUP]\r\nDAILY_KB=500\r\nTOVRIKPATH=" + host_path(dir.server()) + "\r\n"));
        fs::create_directory(dir.stats_dir());
        spit(dir.stats(), c.today("[DAILY]\r\nDL=450\r\n"));
        fs::path file = dir.files() / "f";
        spit(file, std::string(100 * 1024, 'x'));
        // 450 + 100 = 550 is over 500 and refused, so the total stays at 450. The second run's 450
        // + 50 lands exactly on 500, which is still allowed. Misreading either file would upset
        // one of the two results.
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file)).status, 0);
        EXPECT_EQ(slurp(dir.reply()), kGroup) << "450 + 100 over 500, answered in the server's folder";
        fs::resize_file(file, 50 * 1024);
        EXPECT_EQ(run_program(dir.gate(), request(kReplyId, kKey, file)).status, 0);
        // Nothing here removes the first run's reply, and both runs use the same id, so the
        // allowed run must itself clear the old refusal.
        EXPECT_FALSE(fs::exists(dir.reply()));
        EXPECT_EQ(slurp(dir.stats()), c.stored("[DAILY]\r\nDL=500\r\n")) << "rewritten in its own encoding";
    }
}

}  // namespace

namespace {

using namespace e2e;

// A settings file saved in the ANSI code page (Windows-1252 here): its
// server folder is the one the administrator typed. Natively the bytes are
// the name.
TEST(Names, SettingsInTheAnsiCodePage) {
    CaseDir dir;
    // The same folder in the form each system sees: under Wine the settings' single byte E4 has to
    // become the UTF-8 pair C3 A4, natively it stays one byte.
    fs::path server = dir.server() / (under_wine() ? "G\xc3\xa4ste" : "G\xe4ste");
    fs::create_directories(server / "output");
    // A limit of 0 refuses even the 1 KiB file, so there is a reply whose place can be checked.
    // The backslash before the folder is written natively too, and has to work as a separator
    // there.
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=0\r\nTOVRIKPATH=" + host_path(dir.server()) + "\\G\xe4ste\r\n");
    fs::path file = dir.files() / "f";
    spit(file, std::string(1024, 'x'));
    EXPECT_EQ(run_program(dir.gate(), {"5", kKey, host_path(file), "unlimited", "2", "i"}).status, 0);
    EXPECT_EQ(slurp(server / "output" / "ask-onFilePreDownload.5"), kPerIp);
}

struct KeyCase {
    std::string key;
    const char* encoded;   // its part of the file name; nullptr: no file can be formed
};

TEST(CraftedNames, KeysStayInsideTheStatisticsFolderAndNeverShareATotal) {
    // The percent sign is itself encoded, as %25. Without that, "::1" and the literal "%3A%3A1"
    // would share one file. The last key is too long for a file name: its run still ends with 0
    // but leaves no total.
    const std::vector<KeyCase> keys = {
        {kKey, kKey},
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
    // Key i downloads i + 1 KiB, so each total tells whose it is: "::1" must hold 8 and "%3A%3A1"
    // 9, where a shared file would hold 17. The files are made before the snapshot so that they do
    // not count as changes.
    for (size_t i = 0; i < keys.size(); ++i) file_of(dir, i + 1);
    auto before = snapshot(dir.gate().parent_path());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(run_program(dir.gate(), request("17", keys[i].key, file_of(dir, i + 1), "i")).status, 0);

    auto after = snapshot(dir.gate().parent_path());
    for (auto& [path, contents] : after) {
        if (path.rfind("gate/Daily_IP_Stat", 0) != 0) {
            // For a path that was not there before, before[path] inserts an empty entry, so a new
            // file with contents shows up as a difference. Such entries come from `after`, so the
            // loop below still finds them.
            EXPECT_EQ(before[path], contents) << path;
        }
    }
    // A removed file is missing from `after`, where the loop above cannot notice it.
    for (auto& [path, contents] : before) EXPECT_TRUE(after.count(path)) << path << " was removed";

    std::map<std::string, std::string> want;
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
    write_settings(dir, 0);
    fs::create_directory(dir.stats_dir());
    // With a total already stored, the snapshots also show whether a refused run changed it.
    spit(dir.stats(kKey), stats_bytes("5"));
    // Where "x\..\..\victim" would lead from the output folder: the first ".." cancels the reply's
    // own name, the second climbs to the server folder. The file ending in ".x" stands for that
    // leading part of the path.
    spit(dir.server() / "victim", "keep");
    spit(dir.server() / "output" / "ask-onFilePreDownload.x", "keep");
    fs::path file = file_of(dir, 1);
    auto before = snapshot(dir.gate().parent_path());
    for (const std::string& id : ids) {
        EXPECT_EQ(run_program(dir.gate(), request(id, kKey, file, "i")).status, 0);
        // Compared after each id, so that a failure names the one that caused it.
        EXPECT_EQ(before, snapshot(dir.gate().parent_path())) << "reply id " << id;
    }
    // The same denial with a plain identifier is answered, so the table can fail.
    EXPECT_EQ(run_program(dir.gate(), request("ok-17", kKey, file, "i")).status, 0);
    EXPECT_EQ(slurp(dir.reply("ok-17")), kPerIp);
}

}  // namespace
