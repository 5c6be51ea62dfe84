// The administrator's side end to end: refusals on record, --check over
// broken folders, --reset and --key, the page's file and layout, keys in
// every script, and errors that end with status 1. Natively and under Wine.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "harness/e2e_support.h"

namespace {

using namespace e2e;


// Runs the statistics program through the same runner as the gate. cwd matters: the program takes
// the settings and statistics of the folder it is started in, so tests pass the gate's folder.
RunResult run_stat(const fs::path& cwd, const std::vector<std::string>& args) {
    return run_program(cwd, args, stat_program());
}

// True when a line of `out` starts with `start` and holds `inside` after it.
bool has_line(const std::string& out, const std::string& start, const std::string& inside = "") {
    // Walks the text line by line, so that `start` matches at the beginning of a line and not in
    // the middle of one. The search for `inside` begins after `start`, so the two can't overlap;
    // an empty `inside` is found at once, which makes it optional.
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // The last line may lack its line feed; it is then taken up to the end of the text and the
        // loop stops after it.
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.compare(0, start.size(), start) == 0 && line.find(inside, start.size()) != std::string::npos)
            return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// Gives each test a server folder with its output folder, ways to write settings and run the gate,
// and a skip when there is no statistics program. The tests let the gate itself make the totals
// and refusals where they can, then compare what the statistics program says about them.
class FreshGateFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running, so the tests themselves need not ask
        // for the program again.
        if (stat_program().empty()) GTEST_SKIP() << "IPDAILYLIM_STAT names no program";
        // Without the output folder the gate can't deliver a denial, and a missing reply would
        // look like an allowed request.
        fs::create_directories(dir_.server() / "output");
    }
    void settings(const std::string& setup_lines) {
        spit(dir_.settings(), "[SETUP]\r\nTOVRIKPATH=" + host_path(dir_.server()) + "\r\n" + setup_lines);
    }
    fs::path file(size_t kib) { return file_of(dir_, kib); }
    // Asks for one counted download under the reply id "7" and returns the exit status. The status
    // is 0 for a refusal too, so a test learns the verdict from dir_.reply("7") or from the day's
    // total.
    int gate(const std::string& key, size_t kib, const std::string& scope = "i") {
        return run_program(dir_.gate(), {"7", key, host_path(file(kib)), "unlimited", "2", scope}).status;
    }
    CaseDir dir_;
};

// The suites, by what they try, each over a fresh folder.
class StatRefusals : public FreshGateFolder {};
// Empty on purpose: the test framework names a suite after its fixture class, so a class of its
// own gives each subject a suite name to filter by while the set-up stays shared.
class StatReset : public FreshGateFolder {};
class StatCheck : public FreshGateFolder {};
class StatKeyLimits : public FreshGateFolder {};
class StatPage : public FreshGateFolder {};
class StatKeys : public FreshGateFolder {};
class StatWalkthrough : public FreshGateFolder {};
class StatUnreadable : public FreshGateFolder {};

// Follows two refusals from the log into the key table, the day table and one key's history. One
// key has a counted total and the other none, so the reports have to join statistics files with
// the refusal log.
TEST_F(StatRefusals, RefusalsAreRecordedAndShown) {
    settings("DAILY_KB=1\r\nLOG_REFUSALS=1\r\n");
    ASSERT_EQ(gate("10.0.0.7", 1), 0);   // allowed: the day's total is 1
    ASSERT_EQ(gate("10.0.0.7", 1, "g"), 0);   // refused
    // 5 KiB against a limit of 1 on the key's first request stores no total, so the log is the one
    // place that knows this key.
    ASSERT_EQ(gate("a:b", 5), 0);        // refused on its first request: no statistics file
    std::string log = slurp(dir_.stats_dir() / ("refused-" + local_date() + ".log"));
    // Each line: date and time, key as in file names, KiB asked, day's total,
    // limit, denial kind, path; tab-separated, CR LF.
    const std::vector<std::string> want = {"10.0.0.7\t1\t1\t1\tgroup\t" + host_path(file(1)),
                                           "a%3Ab\t5\t0\t1\tper-ip\t" + host_path(file(5))};
    size_t at = 0;
    for (const std::string& fields : want) {
        // Each pass takes one line up to its CR LF and moves `at` behind it, so the lines must
        // come in the order of the requests.
        size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << log;
        std::string line = log.substr(at, end - at);
        // The stamp is "YYYY-MM-DD HH:MM:SS", 19 characters: a blank at index 10, colons at 13 and
        // 16. The time itself can't be foretold, so just its shape is checked; the date must be
        // today's.
        std::string stamp = line.substr(0, 19);
        EXPECT_EQ(stamp.substr(0, 11), local_date() + " ") << line;
        EXPECT_TRUE(stamp.size() == 19 && stamp[13] == ':' && stamp[16] == ':' &&
                    stamp.find_first_not_of("0123456789:", 11) == std::string::npos) << line;
        EXPECT_EQ(line.substr(19), "\t" + fields);
        at = end + 2;
    }
    // Having consumed the whole log proves there are exactly two lines, so the allowed first
    // request left none.
    EXPECT_EQ(at, log.size()) << log;

    RunResult keys = run_stat(dir_.gate(), {});
    EXPECT_EQ(keys.status, 0);
    EXPECT_NE(keys.out.find("KEY                KIB         MIB        %  REFUSED  BY           LEFT\n"), std::string::npos) << keys.out;
    EXPECT_NE(keys.out.find("10.0.0.7             1        0.00    100.0        1  day             0 *\n"), std::string::npos) << keys.out;
    // The key comes back from the log's a%3Ab as a:b, with 0 KiB counted, one refusal and the full
    // limit of 1 KiB left.
    EXPECT_NE(keys.out.find("a:b                  0        0.00      0.0        1  day             1\n"), std::string::npos) << keys.out;
    RunResult days = run_stat(dir_.gate(), {"--days", "2"});
    // The day's last figure is 2, the refusals of both keys together.
    EXPECT_NE(days.out.find(local_date() + "         1               1         1         2\n"), std::string::npos)
        << days.out;
    RunResult history = run_stat(dir_.gate(), {"--key", "10.0.0.7", "--days", "2"});
    EXPECT_NE(history.out.find(local_date() + "             1        0.00    100.0        1  day             0 *\n"),
              std::string::npos) << history.out;
    // Yesterday had neither total nor refusal, so its figures are dashes. The blanks cover the
    // three columns after the percentage: REFUSED takes 9 characters, BY 5 and LEFT 14.
    EXPECT_NE(history.out.find(local_date(1) + "             -           -        -" + std::string(9 + 5 + 14, ' ') + "\n"),
              std::string::npos) << history.out;
}

// Takes a key to its limit, resets it and shows that the gate lets it in again. The dry run in
// between must report the same change and leave the total at 10.
TEST_F(StatReset, ResetPutsTodaysTotalBackToZero) {
    settings("DAILY_KB=10\r\n");
    ASSERT_EQ(gate("staff", 10), 0);
    ASSERT_EQ(gate("staff", 1), 0);
    EXPECT_EQ(slurp(dir_.reply("7")), kPerIp);
    RunResult dry = run_stat(dir_.gate(), {"--reset", "staff", "--dry-run"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, "would reset staff: 10 KiB today -> 0\n");
    EXPECT_EQ(slurp(dir_.stats("staff")), stats_bytes("10"));
    RunResult done = run_stat(dir_.gate(), {"--reset", "staff"});
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out, "reset staff: 10 KiB today -> 0\n");
    // The reset writes a total of 0 and keeps the file, so the next request adds to a stored 0 and
    // arrives at "1".
    EXPECT_EQ(slurp(dir_.stats("staff")), stats_bytes("0"));
    ASSERT_EQ(gate("staff", 1), 0);
    // The reply of the refusal above was still lying there; the allowed request has to have
    // removed it.
    EXPECT_FALSE(fs::exists(dir_.reply("7"))) << "allowed again after the reset";
    EXPECT_EQ(slurp(dir_.stats("staff")), stats_bytes("1"));
    EXPECT_EQ(run_stat(dir_.gate(), {"--reset", "nobody-here"}).out, "nothing to reset: nobody-here has no total today\n");
    // Only the lock and staff's own file may remain: no temporary from the rewriting, and no file
    // made for nobody-here.
    for (auto& e : fs::directory_iterator(dir_.stats_dir())) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "IpDailyLim.lock" || name == today_stats_name("staff")) << name << " left behind";
    }
}

// One folder state for --check and what it must report. The order of work is fixed: the output
// folder is made, then the settings are written, then prepare runs, so prepare can undo or break
// what came before it.
struct CheckCase {
    const char* name;
    // A function and not a text, because the settings hold the path of a folder that exists only
    // once the case runs. It is a plain pointer, so the lambdas in the table must not capture
    // anything.
    std::string (*settings)(const CaseDir& dir);   // nullptr: no settings file
    void (*prepare)(const CaseDir& dir);
    // 1 as soon as an error is reported; warnings alone leave it at 0.
    int status;
    std::vector<std::string> lines;   // each must start a line of the report; "a|b": starts a, holds b
};

std::string good_settings(const CaseDir& dir) {
    return "[SETUP]\r\nDAILY_KB=500\r\nTOVRIKPATH=" + host_path(dir.server()) + "\r\nLOG_REFUSALS=1\r\n";
}

// Stands in where a case needs no preparation, so the loop can call prepare without testing for a
// null pointer.
void nothing(const CaseDir&) {}

const std::vector<CheckCase>& check_cases() {
    // Each row checks just the lines it is about, and others may stand beside them. A "|" skips
    // over a path that differs from run to run, as in "error: |output is missing".
    static const std::vector<CheckCase> all = {
        {"a folder set up right", good_settings, nothing, 0,
         {"limit: 500 KiB per key and day", "ok: replies go to ", "ok: refusals are recorded",
          "ok: no statistics folder yet"}},
        {"no settings file", nullptr, nothing, 1, {"error: no settings file "}},
        {"settings path is a folder", nullptr, [](const CaseDir& d) { fs::create_directory(d.settings()); }, 1,
         {"error: "}},
        {"typo in a key", [](const CaseDir& d) { return good_settings(d) + "DAILYKB=5\r\n"; }, nothing, 0,
         {"warning: line 5: unknown key DAILYKB in [SETUP]"}},
        {"unknown section", [](const CaseDir& d) { return good_settings(d) + "[SETPU]\r\nDAILY_KB=5\r\n"; }, nothing,
         0, {"warning: line 5: unknown section [SETPU]"}},
        {"limit not a number",
         [](const CaseDir& d) { return "[SETUP]\r\nDAILY_KB=lots\r\nTOVRIKPATH=" + host_path(d.server()) + "\r\n"; },
         nothing, 1, {"error: line 2: DAILY_KB 'lots' is not a number", "limit: 0 KiB"}},
        {"limit with letters after it",
         [](const CaseDir& d) { return "[SETUP]\r\nDAILY_KB=500k\r\nTOVRIKPATH=" + host_path(d.server()) + "\r\n"; },
         nothing, 0, {"warning: line 2: DAILY_KB '500k' reads as 500"}},
        {"limit of 0",
         [](const CaseDir& d) { return "[SETUP]\r\nDAILY_KB=0\r\nTOVRIKPATH=" + host_path(d.server()) + "\r\n"; },
         nothing, 0, {"warning: DAILY_KB is 0"}},
        {"negative limit",
         [](const CaseDir& d) { return "[SETUP]\r\nDAILY_KB=-5\r\nTOVRIKPATH=" + host_path(d.server()) + "\r\n"; },
         nothing, 0, {"warning: DAILY_KB is negative"}},
        {"empty server folder", [](const CaseDir&) { return std::string("[SETUP]\r\nDAILY_KB=5\r\nTOVRIKPATH=\r\n"); },
         nothing, 1, {"error: TOVRIKPATH is empty"}},
        {"no output folder", good_settings, [](const CaseDir& d) { fs::remove(d.server() / "output"); }, 1,
         {"error: |output is missing: refusals can't be delivered"}},
        {"refusals not recorded",
         [](const CaseDir& d) { return "[SETUP]\r\nDAILY_KB=5\r\nTOVRIKPATH=" + host_path(d.server()) + "\r\n"; },
         nothing, 0, {"warning: refusals are not recorded"}},
        {"settings with a byte-order mark", [](const CaseDir& d) { return "\xef\xbb\xbf" + good_settings(d); },
         nothing, 0, {"ok: settings saved as UTF-8 with a byte-order mark"}},
        {"statistics folder that is a file", good_settings, [](const CaseDir& d) { spit(d.stats_dir(), "x"); }, 1,
         {"error: |Daily_IP_Stat is not a folder"}},
        {"temporaries left behind", good_settings,
         [](const CaseDir& d) {
             // Two temporaries are laid by hand so that the count in the warning can be checked;
             // the folder must still be accepted as the place of the statistics.
             fs::create_directory(d.stats_dir());
             spit(d.stats_dir() / "IPS~00001.tmp", "");
             spit(d.stats_dir() / "IPS~00002.tmp", "");
         },
         0, {"warning: 2 temporaries of killed runs", "ok: statistics in "}},
        {"a range for every IPv6 client", [](const CaseDir& d) { return good_settings(d) + "[LIMITS]\r\n::/0=unlimited\r\n"; },
         nothing, 0, {"warning: line 6: ::/0 holds IPv4-mapped IPv6 keys (::ffff:a.b.c.d) but no IPv4 key"}},
        {"[LIMITS] values the gate reads otherwise",
         [](const CaseDir& d) {
             // None of the three reads as it looks. 'unlimted' has no leading digits and gives 0,
             // 'unlimited ; office' is not the bare word and gives 0 as well, and '500k' stops at
             // the k and gives 500.
             return good_settings(d) + "[LIMITS]\r\noffice=unlimted\r\nlab=unlimited ; office\r\npartner=500k\r\n";
         },
         nothing, 0,
         {"warning: line 6: office: the gate reads 'unlimted' as 0 KiB: only downloads under 1 KiB pass",
          "warning: line 7: lab: the gate reads 'unlimited ; office' as 0 KiB, not as unlimited",
          "warning: line 8: partner: the gate reads '500k' as 500 KiB"}},
        {"a database store whose data source does not exist", [](const CaseDir& d) {
             // IM002 is ODBC's state for a data source name that is not found, so the case needs
             // no database to run. The password is there to give the search for it in the report
             // something to catch.
             return good_settings(d) + "STORE=odbc\r\nODBC=DSN=farm;UID=gate;PWD=" + kDbPassword + "\r\nSTORE_FALLBACK=refuse\r\n";
         },
         nothing, 1,
         {"ok: the day's totals are kept in a database through ODBC, table ipdailylim_usage; fallback refuse",
          "error: can't reach the database: SQLSTATE IM002, |; the data source 'farm' is not one this account sees: "}},
        {"a database table that is not a name", [](const CaseDir& d) {
             // The two faults weigh differently: a table name that is not plain is an error and
             // sets status 1, while an unknown fallback is a warning because the gate goes on with
             // local.
             return good_settings(d) + "STORE=odbc\r\nODBC=DSN=farm\r\nODBC_TABLE=usage; DROP TABLE x\r\nSTORE_FALLBACK=sometimes\r\n";
         },
         nothing, 1,
         {"error: ODBC_TABLE 'usage; DROP TABLE x' is not a plain table name",
          "warning: line 8: STORE_FALLBACK 'sometimes' is none of local, refuse, allow: the gate takes local"}},
        {"a store the gate does not know", [](const CaseDir& d) { return good_settings(d) + "STORE=obdc\r\n"; }, nothing, 1,
         {"error: line 5: STORE 'obdc' is not a store the gate knows"}},
        {"statistics folder that is a link to a folder", good_settings,
         [](const CaseDir& d) {
             // Leaving here means there is no statistics folder at all, which is why the expected
             // lines below differ under Wine.
             if (under_wine()) return;   // Wine shows no links: the case is native
             fs::create_directory(d.files() / "elsewhere");
             fs::create_directory_symlink(d.files() / "elsewhere", d.stats_dir());
         },
         0, {under_wine() ? "ok: no statistics folder yet" : "warning: |Daily_IP_Stat is a link to a folder",
             under_wine() ? "ok: " : "ok: statistics in "}},
    };
    return all;
}

// Runs the table. Each row gets a CaseDir of its own in place of the fixture's, so nothing one row
// broke reaches the next.
TEST_F(StatCheck, CheckFindsWhatFailsOpen) {
    for (const CheckCase& c : check_cases()) {
        SCOPED_TRACE(c.name);
        CaseDir dir;
        fs::create_directories(dir.server() / "output");
        if (c.settings) spit(dir.settings(), c.settings(dir));
        c.prepare(dir);
        RunResult r = run_stat(dir.gate(), {"--check"});
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const std::string& want : c.lines) {
            // Without a bar, find gives npos and substr takes the whole text as the start, with
            // nothing asked for after it.
            size_t bar = want.find('|');
            std::string start = want.substr(0, bar), inside = bar == std::string::npos ? "" : want.substr(bar + 1);
            EXPECT_TRUE(has_line(r.out, start, inside)) << "no line \"" << want << "\" in:\n" << r.out;
        }
        EXPECT_TRUE(has_line(r.out, "Checking the gate's folder "));
        EXPECT_EQ(r.out.find(kDbPassword), std::string::npos) << "no password in the report";
        // A case without settings must still have none afterwards. The exception is the case that
        // put a folder in their place, which rightly still exists.
        EXPECT_FALSE(fs::exists(dir.settings()) && !c.settings && !fs::is_directory(dir.settings()))
            << "the check writes no settings";
    }
}

// The gate's folder at depths that leave less and less room for a key in a
// statistics file's name: --check says what the gate will do, and two
// downloads of 60 KiB under a limit of 100 show it (an 8-character key).
TEST_F(StatCheck, DeepFoldersAreFoundByTheCheck) {
    // A folder depth given by the room it leaves for a key, what --check must say of it, and
    // whether the gate refuses the second of two downloads.
    struct DeepCase {
        size_t key_room;   // characters left for a key; 0 for a folder past every path
        int status;
        std::string line;
        bool second_refused;
    };
    const std::vector<DeepCase> cases = {
        {60, 0, "warning: a statistics file's path has room for keys of at most 60 characters: longer group", true},
        {30, 0, "warning: a statistics file's path has room for keys of at most 30 characters: IPv6 addresses", true},
        {14, 1, "error: the gate's folder is too deep: a statistics file's path has room for keys of at most 14", true},
        {5, 1, "error: the gate's folder is too deep: a statistics file's path has room for keys of at most 5", false},
        {0, 1, "error: the gate's folder is ", false},
    };
    // The folder, the dashes, the date and the extension come to 34 characters; the key goes
    // between the two dashes after IPS.
    const size_t fixed = std::string("\\Daily_IP_Stat\\IPS--YYYY-MM-DD.ini").size();
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.key_room);
        CaseDir dir;
        fs::create_directories(dir.server() / "output");
        // The folder's path length that leaves key_room out of 255: for 60 it is 255 - 34 - 60 =
        // 161, for 5 it is 216. A length of 250 stands for the folder too deep for the rest of the
        // name at all.
        size_t want = c.key_room ? 255 - fixed - c.key_room : 250;
        // Lengths are measured on host_path, the form the programs see, and not on the native
        // path, because the two may differ under Wine. The folder started from must be shorter
        // than the length wanted.
        fs::path cwd = dir.gate();
        while (host_path(cwd).size() + 12 < want) cwd /= "deeper-dir";   // leaves a leaf of 1 or more
        // The loop adds 11 characters a turn and stops while there is room for a separator and a
        // leaf. From 100 towards 161 it goes to 155, and the leaf takes 161 - 155 - 1 = 5.
        cwd /= std::string(want - host_path(cwd).size() - 1, 'd');
        ASSERT_EQ(host_path(cwd).size(), want);
        fs::create_directories(cwd);
        // The settings go into the deep folder, where both programs are started, but name the
        // server folder near the root, so replies don't suffer from the depth.
        spit(cwd / "IpDailyLim.ini", "[SETUP]\r\nDAILY_KB=100\r\nTOVRIKPATH=" + host_path(dir.server()) + "\r\n");
        RunResult check = run_stat(cwd, {"--check"});
        EXPECT_EQ(check.status, c.status) << check.out;
        EXPECT_TRUE(has_line(check.out, c.line)) << check.out;
        if (c.key_room == 0) continue;
        // If the first 60 KiB are stored, the second make 120 and pass the limit of 100. With room
        // for 5 characters the 8-character key gets no file, so the second request is judged like
        // the first and allowed.
        ASSERT_EQ(run_program(cwd, {"7", "10.0.0.7", host_path(file(60)), "unlimited", "2", "i"}).status, 0);
        ASSERT_EQ(run_program(cwd, {"7", "10.0.0.7", host_path(file(60)), "unlimited", "2", "i"}).status, 0);
        // The settings name dir's server folder, so the reply is expected there; the fixture's own
        // is looked at too.
        EXPECT_EQ(fs::exists(dir_.reply("7")) || fs::exists(dir.reply("7")), c.second_refused);
    }
}

// IPv4 keys are held by IPv4 ranges and mapped-form ranges only, and an
// exact name beats a range of the same address: the gate and --check KEY
// agree, and --check warns of nothing that changes something.
TEST_F(StatKeyLimits, RangesAndExactNamesAsTheGateAppliesThem) {
    settings("DAILY_KB=100\r\n[LIMITS]\r\n::/0=unlimited\r\n10.0.0.7/32=5\r\n10.0.0.7=500\r\n"
             "10.0.0.8/32=5\r\n10.0.0.8/32=6\r\n");
    ASSERT_EQ(gate("10.0.0.9", 60), 0);
    // 60 + 60 = 120 passes DAILY_KB's 100. Had ::/0 held this IPv4 key, it would be unlimited and
    // no reply would be there.
    ASSERT_EQ(gate("10.0.0.9", 60), 0);
    EXPECT_EQ(slurp(dir_.reply("7")), kPerIp) << "::/0 exempts no IPv4 client";
    // 200 KiB lies between the two candidates: the range's 5 would refuse it, the exact name's 500
    // allows it.
    ASSERT_EQ(gate("10.0.0.7", 200), 0);
    EXPECT_FALSE(fs::exists(dir_.reply("7"))) << "the exact name's 500 applies";
    EXPECT_EQ(slurp(dir_.stats("10.0.0.7")), stats_bytes("200"));
    ASSERT_EQ(gate("2001:db8::1", 200), 0);
    // Colons are written as %3A in file names, so this is the name a counted total would have had.
    EXPECT_FALSE(fs::exists(dir_.stats_dir() / today_stats_name("2001%3Adb8%3A%3A1"))) << "IPv6 is exempt";
    RunResult check = run_stat(dir_.gate(), {"--check", "10.0.0.7"});
    EXPECT_TRUE(has_line(check.out, "limit for 10.0.0.7: 500 KiB a day, from [LIMITS] line 7: 10.0.0.7")) << check.out;
    EXPECT_FALSE(has_line(check.out, "warning: line 7:")) << check.out;
    EXPECT_TRUE(has_line(check.out, "warning: line 9: 10.0.0.8/32 again; line 8 applies")) << check.out;
    RunResult v4 = run_stat(dir_.gate(), {"--check", "10.0.0.9"});
    EXPECT_TRUE(has_line(v4.out, "limit for 10.0.0.9: 100 KiB a day, from DAILY_KB")) << v4.out;
    // The same address in its IPv4-mapped form is an IPv6 key, so here ::/0 does apply.
    RunResult mapped = run_stat(dir_.gate(), {"--check", "::ffff:10.0.0.9"});
    EXPECT_TRUE(has_line(mapped.out, "limit for ::ffff:10.0.0.9: unlimited (not counted), from [LIMITS] line 5: ::/0"))
        << mapped.out;
}

// A key whose file name passes what one name may hold gets no file: natively
// 255 bytes, so 80 katakana (240 bytes) are too many; on Windows 255
// characters, so they fit.
// A password in the settings is told of while every account may read the
// file, and not once only its owner (and group) may.
TEST_F(StatCheck, CheckSaysWhenEveryAccountMayReadThePassword) {
    // The file stays the same and only its mode changes between the two checks, so the warning can
    // be put down to the others' read bit.
    CaseDir dir;
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=500\r\nSTORE=odbc\r\nODBC=DSN=farm;UID=gate;PWD=" + std::string(kDbPassword) +
                             "\r\n");
    const char warning[] = "holds the database's password (in ODBC) and every account may read it: ";
    // Owner may read and write, group and others may read: 0644. The second mode is 0640, which
    // keeps the group's bit to show that a group reader alone brings no warning.
    fs::permissions(dir.settings(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
    RunResult open = run_stat_lf(dir.gate(), {"--check"});
    EXPECT_NE(open.out.find(warning), std::string::npos) << open.out;
    // The report speaks of the password and where it is kept, but must not print it.
    EXPECT_EQ(open.out.find(kDbPassword), std::string::npos);
    fs::permissions(dir.settings(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    RunResult closed = run_stat_lf(dir.gate(), {"--check"});
    EXPECT_EQ(closed.out.find(warning), std::string::npos) << closed.out;
}

// A password kept in the data source the settings name is told of where
// every account may read it: natively unixODBC's system file with the
// others' read bit (ODBCSYSINI's, for this test), under Wine a System DSN's
// registry key.
TEST_F(StatCheck, CheckSaysWhenTheDataSourceShowsItsPassword) {
    // These settings hold no password, so a warning can come only from what the data source itself
    // keeps.
    spit(dir_.settings(), "[SETUP]\r\nDAILY_KB=500\r\nSTORE=odbc\r\nODBC=DSN=farm\r\n");
    // Runs --check afresh on each call, so it sees the data source as it is at that moment, and
    // makes sure each time that the password is not in the report.
    auto warned = [this](const std::string& what) {
        RunResult check = run_stat_lf(dir_.gate(), {"--check"});
        EXPECT_EQ(check.out.find(kDbPassword), std::string::npos);
        return check.out.find(what) != std::string::npos;
    };
    if (under_wine()) {
        const std::string key = "HKLM\\Software\\ODBC\\ODBC.INI\\farm";
        const char warning[] = "the System DSN farm keeps the database's password in the registry, where every account may read it";
        // The key is built up in steps: first with a server and no password, then with one, then
        // deleted. The warning must appear with the password and go away with it, and the deletion
        // also leaves no data source behind for later tests.
        ASSERT_EQ(run_program(dir_.gate(), {"add", key, "/v", "Server", "/d", "db", "/f"}, "reg").status, 0);
        EXPECT_FALSE(warned(warning)) << "a DSN without a password";
        ASSERT_EQ(run_program(dir_.gate(), {"add", key, "/v", "Password", "/d", kDbPassword, "/f"}, "reg").status, 0);
        EXPECT_TRUE(warned(warning));
        ASSERT_EQ(run_program(dir_.gate(), {"delete", key, "/f"}, "reg").status, 0);
        EXPECT_FALSE(warned(warning));
        return;
    }
    fs::path sources = dir_.files() / "odbc";
    fs::create_directories(sources);
    fs::path file = sources / "odbc.ini";
    // The text is copied at once, because the pointer getenv gives may no longer hold the old
    // value after setenv. The pointer itself is used later only to tell unset from set.
    const char* before = getenv("ODBCSYSINI");
    std::string kept = before ? before : "";
    // The started program inherits this, so its unixODBC looks for odbc.ini in the test's folder
    // and not in the machine's own.
    setenv("ODBCSYSINI", sources.c_str(), 1);
    const std::string warning = "the data source farm keeps the database's password in " + file.string() +
                                ", and every account may read it: chmod o-r it";
    struct Case { std::string text; fs::perms mode; bool warn; };
    const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    // The password counts under either spelling, Password or PWD. No warning is due when others
    // can't read the file, when the value is empty, or when the password belongs to another
    // section than the one the settings name.
    for (const Case& c : {Case{"[farm]\nDriver = PostgreSQL Unicode\nPassword = x\n", shared | fs::perms::others_read, true},
                          Case{"[farm]\nDriver = MariaDB Unicode\nPWD=x\n", shared | fs::perms::others_read, true},
                          Case{"[farm]\nDriver = PostgreSQL Unicode\nPassword = x\n", shared, false},
                          Case{"[farm]\nDriver = PostgreSQL Unicode\nPassword =\n", shared | fs::perms::others_read, false},
                          Case{"[other]\nPassword = x\n[farm]\nServer = db\n", shared | fs::perms::others_read, false}}) {
        spit(file, c.text);
        // Set anew after each write, since the file stays in place from case to case and would
        // keep the mode of the one before.
        fs::permissions(file, c.mode);
        EXPECT_EQ(warned(warning), c.warn) << c.text;
    }
    // An unset variable must become unset again, not empty. The steps since setenv use EXPECT, so
    // a failure there does not return early and the environment is put back.
    if (before) setenv("ODBCSYSINI", kept.c_str(), 1);
    else unsetenv("ODBCSYSINI");
}

TEST_F(StatCheck, CheckSaysWhenAKeyGetsNoFile) {
    settings("DAILY_KB=100\r\n");
    std::string katakana;
    // Each character takes three bytes, so the key is 240. With "IPS-", the date and its dash, and
    // ".ini", 19 more, the file name would be 259 bytes natively; counted in characters it is 99.
    for (int i = 0; i < 80; ++i) katakana += "\xe3\x82\xb0";
    RunResult check = run_stat(dir_.gate(), {"--check", katakana});
    EXPECT_EQ(has_line(check.out, "error: " + katakana + " gets no statistics file"), !under_wine()) << check.out;
    EXPECT_EQ(check.status, under_wine() ? 0 : 1);
    // Wine keeps the .exe's files on this machine's file system, whose names
    // hold 255 bytes: what NTFS would store is not seen here.
    if (under_wine()) return;
    // Two requests of 60 KiB under a limit of 100: with a stored total the second would be
    // refused, but without a file there is nothing to add to.
    ASSERT_EQ(gate(katakana, 60), 0);
    ASSERT_EQ(gate(katakana, 60), 0);
    EXPECT_FALSE(fs::exists(dir_.reply("7"))) << "each request judged as the day's first, as --check says";
}

// Shows which targets --html accepts. A folder, a link and a device must each give status 1 and
// stay what they were, while an existing plain file is rewritten and keeps its mode.
TEST_F(StatPage, PageGoesOnlyToAPlainFileAndKeepsItsMode) {
    settings("DAILY_KB=500\r\n");
    ASSERT_EQ(gate("10.0.0.7", 3), 0);
    fs::path page = dir_.files() / "report.html";
    RunResult r = run_stat(dir_.gate(), {"--html", host_path(page), "--days", "7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "--html prints nothing else";
    EXPECT_NE(slurp(page).find("of 1 keys shown"), std::string::npos);
    fs::create_directory(dir_.files() / "a-folder");
    EXPECT_EQ(run_stat(dir_.gate(), {"--html", host_path(dir_.files() / "a-folder")}).status, 1);
    EXPECT_TRUE(fs::is_directory(dir_.files() / "a-folder"));
    if (under_wine()) return;   // Wine shows no links, and Windows has no mode bits
    // The link's target has known content, so writing through the link would show.
    spit(dir_.files() / "target", "keep");
    fs::create_symlink(dir_.files() / "target", dir_.files() / "link.html");
    EXPECT_EQ(run_stat(dir_.gate(), {"--html", host_path(dir_.files() / "link.html")}).status, 1);
    EXPECT_EQ(slurp(dir_.files() / "target"), "keep");
    // A device must be neither written as a page nor replaced by a plain file, which an account
    // with rights over /dev could otherwise do.
    EXPECT_EQ(run_stat(dir_.gate(), {"--html", "/dev/null"}).status, 1);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A mode that a newly created file would not usually get, so finding it again after the second
    // run shows it was carried over.
    chmod(page.c_str(), 0640);
    EXPECT_EQ(run_stat(dir_.gate(), {"--html", host_path(page)}).status, 0);
    // The word struct is needed: the function stat hides the type of the same name.
    struct stat st;
    ASSERT_EQ(stat(page.c_str(), &st), 0);
    // The mask leaves out the bits of st_mode that hold the file's type.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(StatKeys, KeysInEveryScriptReadBack) {
    settings("DAILY_KB=500\r\n");
    // The names differ in bytes and characters: 6 bytes for 5 characters, 12 for 6, and 12 for 4.
    // Padding by bytes would put the last two rows in the wrong column.
    const std::string german = "G\xc3\xa4ste", russian = "\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0",
                      japanese = "\xe3\x82\xb0\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97";
    // A different amount for each key, so a figure found beside a name can't have come from
    // another key's row.
    ASSERT_EQ(gate(german, 3), 0);
    ASSERT_EQ(gate(russian, 2), 0);
    ASSERT_EQ(gate(japanese, 1), 0);
    RunResult table = run_stat(dir_.gate(), {});
    // The key column is sized in characters: six for the longest, Группа.
    EXPECT_NE(table.out.find("KEY              KIB"), std::string::npos) << table.out;
    // Name and blanks must add up alike: 5 + 14, 6 + 13 and 4 + 15 characters before the figure
    // make 19 in each row.
    EXPECT_NE(table.out.find(german + "              3"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(russian + "             2"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(japanese + "               1"), std::string::npos) << table.out;
    RunResult csv = run_stat(dir_.gate(), {"--csv"});
    EXPECT_NE(csv.out.find("," + russian + ",2,"), std::string::npos) << "UTF-8 in the CSV";
    fs::path page = dir_.files() / "p.html";
    ASSERT_EQ(run_stat(dir_.gate(), {"--html", host_path(page)}).status, 0);
    EXPECT_NE(slurp(page).find(japanese), std::string::npos);
}

// The README's set-up, step by step, as a new administrator follows it.
TEST_F(StatWalkthrough, SetUpCheckCleanSeeARefusalResetAKey) {
    spit(dir_.settings(), "[SETUP]\r\nDAILY_KB=100\r\nTOVRIKPATH=" + host_path(dir_.server()) + "\r\nLOG_REFUSALS=1\r\n");
    RunResult check = run_stat(dir_.gate(), {"--check"});
    EXPECT_EQ(check.status, 0) << check.out;
    // Status 0 would allow warnings, so both kinds are looked for: a folder set up by the book
    // must give neither.
    EXPECT_FALSE(has_line(check.out, "error:")) << check.out;
    EXPECT_FALSE(has_line(check.out, "warning:")) << check.out;
    ASSERT_EQ(gate("198.51.100.4", 80), 0);
    // 80 + 30 = 110 passes the limit of 100, so this one is refused and the total stays at 80.
    ASSERT_EQ(gate("198.51.100.4", 30), 0);
    EXPECT_EQ(slurp(dir_.reply("7")), kPerIp) << "refused over the limit";
    RunResult shown = run_stat(dir_.gate(), {});
    // 80 of 100 KiB is 80.0 % with 20 left, and 80 / 1024 gives 0.08 MiB. The refused 30 KiB
    // appear only as one refusal.
    EXPECT_NE(shown.out.find("198.51.100.4            80        0.08     80.0        1  day            20\n"), std::string::npos) << shown.out;
    EXPECT_EQ(run_stat(dir_.gate(), {"--reset", "198.51.100.4"}).status, 0);
    ASSERT_EQ(gate("198.51.100.4", 30), 0);
    EXPECT_FALSE(fs::exists(dir_.reply("7"))) << "allowed again after the reset";
    EXPECT_EQ(run_stat(dir_.gate(), {"--check"}).status, 0);
}

TEST_F(StatKeyLimits, EachKeyAgainstItsOwnLimit) {
    settings("DAILY_KB=100\r\n[LIMITS]\r\n10.0.0.0/8=1000\r\nstaff=unlimited\r\n");
    // The totals are written by hand here. For staff there is no other way, as the gate does not
    // count an unlimited key; 900 KiB for a key under DAILY_KB=100 also shows at once which limit
    // the report uses.
    fs::create_directory(dir_.stats_dir());
    spit(dir_.stats("10.0.0.7"), stats_bytes("900"));   // 90 % of its own limit, far over DAILY_KB
    spit(dir_.stats("192.168.1.1"), stats_bytes("50"));
    spit(dir_.stats("staff"), stats_bytes("5000"));     // counted before it was made unlimited
    RunResult table = run_stat(dir_.gate(), {});
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("KEY                   KIB         MIB     LIMIT KIB        %          LEFT\n"), std::string::npos) << table.out;
    // 900 of its own 1000 KiB is 90.0 % with 100 left, and 900 / 1024 gives 0.88 MiB. Measured
    // against DAILY_KB it would be 900 %.
    EXPECT_NE(table.out.find("10.0.0.7              900        0.88          1000     90.0           100 *\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("192.168.1.1            50        0.05           100     50.0            50\n"), std::string::npos) << table.out;
    // An unlimited key has no percentage and nothing left to speak of, so both are dashes, but
    // what was counted for it is still shown.
    EXPECT_NE(table.out.find("staff                5000        4.88     unlimited        -             -\n"), std::string::npos) << table.out;
    RunResult csv = run_stat(dir_.gate(), {"--csv"});
    EXPECT_NE(csv.out.find(",10.0.0.7,900,0.88,90.0,yes,1000,,,100\r\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",staff,5000,4.88,-,no,unlimited,,,unlimited\r\n"), std::string::npos) << csv.out;
    RunResult check = run_stat(dir_.gate(), {"--check", "10.1.1.1"});
    EXPECT_TRUE(has_line(check.out, "limit for 10.1.1.1: 1000 KiB a day, from [LIMITS] line 5: 10.0.0.0/8")) << check.out;
    fs::path page = dir_.files() / "p.html";
    ASSERT_EQ(run_stat(dir_.gate(), {"--html", host_path(page)}).status, 0);
    // In the chart's unit (MiB, by the largest bar), the exact KiB in the tooltip.
    std::string html = slurp(page);
    // The figures are rounded to one place: 900 KiB is 0.88 MiB and shows as 0.9, 1000 is 0.98 and
    // shows as 1.0, and the 100 left are 0.1.
    EXPECT_NE(html.find(">0.9 MiB of 1.0 MiB (90.0 %) * \xe2\x97\x86, 0.1 MiB left</span>"), std::string::npos) << html;
    EXPECT_NE(html.find("<span class=\"track\" title=\"900 KiB of 1000\">"), std::string::npos);
}

// A report that can't read its files must fail openly: status 1 and no table, since a table of
// zeros would pass for a quiet day.
TEST_F(StatUnreadable, FilesThatCantBeReadEndWithStatus1) {
    // Root may read files whatever their mode, so the programs have to run as someone else, and
    // changing to another account takes root.
    if (under_wine() || getuid() != 0) GTEST_SKIP() << "needs another account: native, as root";
    // Tried out first with a harmless command, so a machine without setpriv, or one that does not
    // permit the change, skips the test and does not fail it.
    if (std::system("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- true") != 0)
        GTEST_SKIP() << "setpriv can't change account here";
    settings("DAILY_KB=500\r\n");
    ASSERT_EQ(gate("10.0.0.7", 3), 0);
    // 0600 leaves the file to its owner, root, so the other account can see its name but not its
    // content.
    ASSERT_EQ(chmod(dir_.stats("10.0.0.7").c_str(), 0600), 0);
    // 90 days old, well past the 30 days --prune is given, so it is due for removal and only the
    // rights stand in the way.
    spit(dir_.stats_dir() / ("IPS-old-" + local_date(90) + ".ini"), stats_bytes("1"));
    // Removing a file takes write permission on its folder. 0755 lets the other account list and
    // enter it but not remove from it.
    ASSERT_EQ(chmod(dir_.stats_dir().c_str(), 0755), 0);
    auto as_nobody_run = [&](const std::vector<std::string>& args) {
        return run_program(dir_.gate(), args, stat_program(), as_nobody());
    };
    RunResult unreadable = as_nobody_run({});
    EXPECT_EQ(unreadable.status, 1) << unreadable.out;
    EXPECT_EQ(unreadable.out, "") << "no report of zeros";
    RunResult prune = as_nobody_run({"--prune", "30"});
    EXPECT_EQ(prune.status, 1) << "a file that can't be removed: " << prune.out;
    // The file must still be there, which confirms that the status reported a removal that really
    // did not happen.
    EXPECT_TRUE(fs::exists(dir_.stats_dir() / ("IPS-old-" + local_date(90) + ".ini")));
}

}  // namespace
