// End-to-end runs of the built gate, each case in a fresh folder, started as
// the FTP server starts it, checking the files it leaves byte for byte.
#include "harness/e2e_support.h"

namespace {

using namespace e2e;

// Sizes of the requested file; the two specials name no file at all, and
// the third a file of 200 KiB named "a?" beside a folder "a1": on POSIX '?'
// is a character of a name, never a wildcard (so the case is native only).
constexpr uint64_t kMissing = ~0ull;
// The three markers sit at the top of the uint64_t range, far above the sizes the table asks for,
// so a Step needs no extra field to say that no plain file is meant. prepare_request_file has to
// test for them before it sizes the file: taken as a size, kDirectory would ask for nearly 2^64
// bytes.
constexpr uint64_t kDirectory = ~0ull - 1;
constexpr uint64_t kQuestionMarkName = ~0ull - 2;

// One run of the gate and the state it must leave. The steps of a case share one folder, so
// want_dl is the running total after this step and not what the step adds: 150 KiB on top of a
// stored 300 gives "450".
struct Step {
    uint64_t file_bytes;
    const char* quota;
    const char* level;
    const char* scope;
    bool stale_reply;        // a reply of an earlier run lies at the reply path
    // In a database run the same nullptr means that counted() must give an empty text for the key.
    const char* want_dl;     // today's DL afterwards; nullptr: no statistics file
    const char* want_reply;  // the reply's bytes afterwards; nullptr: none
};

// A starting state and the runs made on it, in order. The same row serves the files and the
// databases, so the total is given bare and run_case_table wraps it with stats_bytes or hands it
// to set_total.
struct Case {
    const char* name;
    // With nullptr the gate starts without settings, and run_case_table expects to find
    // kDefaultSettings there after the step.
    const char* settings;    // nullptr: none; "{server}" stands for the server's folder
    const char* today;       // today's statistics file before the first step; nullptr: none
    bool output_folder;
    // Must hold at least one step: run_case_table looks at steps[0] to leave out the '?' case
    // under Wine.
    std::vector<Step> steps;
};

// replace_server fills in {server} before the text is written. The limit itself still passes: 400
// + 100 = 500 is allowed, 500 + 1 is refused.
constexpr char kLimit500[] = "[SETUP]\r\nDAILY_KB=500\r\nTOVRIKPATH={server}\r\n";

// Builds a step the gate counts: "unlimited" with level "2" is neither exempt by quota nor by
// level, so the outcome hangs on size, total and limit. Whole KiB keep rounding out of it. Leaving
// want_reply out expects no reply, which is how an allowed request shows.
Step limited(uint64_t kib, const char* want_dl, const char* want_reply = nullptr,
             const char* scope = "i") {
    return {kib * 1024, "unlimited", "2", scope, false, want_dl, want_reply};
}

// Built on the first call and kept until the program ends, so the run over files and the runs over
// databases walk the same rows through one reference.
const std::vector<Case>& cases() {
    // Some sums behind the rows: -5 + 2 = -3, which the file holds as an unsigned 32-bit number,
    // 2^32 - 3 = 4294967293. Sizes are rounded down, so 1023, 1024, 1025 and 2047 bytes add 0, 1,
    // 1 and 1 KiB and the totals run 0, 1, 2, 3. A refusal on the day's first request gets the
    // per-IP text even with scope g; once a total is stored, even a 0, g gives the group text.
    static const std::vector<Case> all = {
        {"typical request and its second run", kLimit500, "300", true,
         {limited(150, "450"), limited(150, "450", kPerIp)}},
        {"total reaches the limit exactly, then one KiB more, then zero", kLimit500, "400", true,
         {limited(100, "500"), limited(1, "500", kPerIp), limited(0, "500")}},
        {"scope letters pick the denial text", kLimit500, "450", true,
         {limited(100, "450", kGroup, "g"), limited(100, "450", kGroup, "G"),
          limited(100, "450", kPerIp, "i"), limited(100, "450", kPerIp, "I"),
          limited(100, "450", kPerIp, "x"), limited(100, "450", kPerIp, ""),
          limited(100, "450", kPerIp, "gg")}},
        {"first request of the day over the limit is per-IP and creates nothing", kLimit500,
         nullptr, true, {limited(501, nullptr, kPerIp, "g"), limited(500, "500")}},
        {"first request of the day of 0 KiB under a limit of 0",
         "[SETUP]\r\nDAILY_KB=0\r\nTOVRIKPATH={server}\r\n", nullptr, true,
         {limited(0, "0"), limited(1, "0", kPerIp), limited(0, "0")}},
        {"limit of 0 with a total of 5 denies even 0 KiB",
         "[SETUP]\r\nDAILY_KB=0\r\nTOVRIKPATH={server}\r\n", "5", true,
         {limited(0, "5", kGroup, "g")}},
        {"negative limit denies everything",
         "[SETUP]\r\nDAILY_KB=-1\r\nTOVRIKPATH={server}\r\n", nullptr, true,
         {limited(0, nullptr, kPerIp)}},
        {"a total of letters reads as 0", kLimit500, "abc", true, {limited(10, "10")}},
        {"a negative total lowers the sum", kLimit500, "-5", true, {limited(2, "4294967293")}},
        {"totals past 2^31 never wrap under the limit",
         "[SETUP]\r\nDAILY_KB=2147483647\r\nTOVRIKPATH={server}\r\n", "2147483000", true,
         {limited(647, "2147483647"), limited(1, "2147483647", kPerIp)}},
        {"limit read up to its first non-digit",
         "[SETUP]\r\nDAILY_KB=500abc\r\nTOVRIKPATH={server}\r\n", "400", true,
         {limited(100, "500"), limited(1, "500", kPerIp)}},
        {"empty limit is 0", "[SETUP]\r\nDAILY_KB=\r\nTOVRIKPATH={server}\r\n", nullptr, true,
         {limited(0, "0"), limited(1, "0", kPerIp)}},
        {"settings with only the server folder give the default limit",
         "[SETUP]\r\nTOVRIKPATH={server}\r\n", "127999", true,
         {limited(1, "128000"), limited(1, "128000", kPerIp)}},
        {"sizes around one KiB", kLimit500, nullptr, true,
         {{1023, "unlimited", "2", "i", false, "0", nullptr},
          {1024, "unlimited", "2", "i", false, "1", nullptr},
          {1025, "unlimited", "2", "i", false, "2", nullptr},
          {2047, "unlimited", "2", "i", false, "3", nullptr}}},
        {"a missing file or a folder counts 0 KiB and is still accounted", kLimit500, nullptr, true,
         {{kMissing, "unlimited", "2", "i", false, "0", nullptr},
          {kDirectory, "unlimited", "2", "i", false, "0", nullptr}}},
        {"a file named a? beside a folder a1 counts its own 200 KiB", "[SETUP]\r\nDAILY_KB=100\r\nTOVRIKPATH={server}\r\n",
         "0", true,
         {{kQuestionMarkName, "unlimited", "2", "g", false, "0", kGroup},
          {kQuestionMarkName, "unlimited", "2", "g", false, "0", kGroup}}},
        {"exempt requests are neither counted nor refused", kLimit500, nullptr, true,
         {{600 * 1024, "unlimited", "0", "i", true, nullptr, nullptr},
          {600 * 1024, "unlimited", "1", "i", true, nullptr, nullptr},
          {600 * 1024, "unlimited", "abc", "i", true, nullptr, nullptr},
          {600 * 1024, "unlimited", "", "i", false, nullptr, nullptr},
          {600 * 1024, "limited", "2", "i", true, nullptr, nullptr},
          {600 * 1024, "unlimited ", "2", "i", false, nullptr, nullptr},
          {600 * 1024, "", "2", "i", false, nullptr, nullptr}}},
        {"levels and quota words that are limited", kLimit500, nullptr, true,
         {{1024, "UNLIMITED", "2", "i", false, "1", nullptr},
          {1024, "UnLimited", "-3", "i", false, "2", nullptr},
          {1024, "unlimited", "2abc", "i", false, "3", nullptr},
          {1024, "unlimited", " +7", "i", false, "4", nullptr}}},
        {"a stale reply is removed by an allowed request", kLimit500, "0", true,
         {{1024, "unlimited", "2", "i", true, "1", nullptr}}},
        {"a stale reply gives way to a denial of exactly the reply's bytes", kLimit500, "500",
         true, {{1024, "unlimited", "2", "g", true, "500", kGroup}}},
        {"no output folder: no reply, nothing else changes", kLimit500, "500", false,
         {limited(1, "500", nullptr)}},
        {"the run that creates the settings accounts under the default limit", nullptr, nullptr,
         true, {limited(10, "10")}},
        {"the run that creates the settings can't deliver a denial", nullptr, "128000", true,
         {limited(1, "128000", nullptr)}},
        {"a key over DAILY_KB but under its own limit is allowed",
         "[SETUP]\r\nDAILY_KB=10\r\nTOVRIKPATH={server}\r\n[LIMITS]\r\n10.0.0.7=500\r\n", nullptr, true,
         {limited(100, "100"), limited(400, "500"), limited(1, "500", kPerIp)}},
        {"a member of a range is refused at the range's limit",
         "[SETUP]\r\nDAILY_KB=128000\r\nTOVRIKPATH={server}\r\n[LIMITS]\r\n10.0.0.0/8=50\r\n10.0.0.8=9000\r\n",
         "40", true, {limited(20, "40", kGroup, "g"), limited(10, "50")}},
        {"the longest range wins, an exact name beats it",
         "[SETUP]\r\nDAILY_KB=1\r\nTOVRIKPATH={server}\r\n[LIMITS]\r\n10.0.0.7=5\r\n10.0.0.0/24=50\r\n"
         "10.0.0.0/8=500\r\n", nullptr, true, {limited(5, "5"), limited(1, "5", kPerIp)}},
        {"an unlimited key is neither counted nor refused",
         "[SETUP]\r\nDAILY_KB=0\r\nTOVRIKPATH={server}\r\n[LIMITS]\r\n10.0.0.0/8=Unlimited\r\n", nullptr, true,
         {{600 * 1024, "unlimited", "2", "i", true, nullptr, nullptr},
          {600 * 1024, "unlimited", "2", "g", false, nullptr, nullptr}}},
    };
    return all;
}

// Puts at *path what the step requests. For kMissing the path is set all the same, so the gate
// gets a well-formed name with nothing behind it.
void prepare_request_file(const CaseDir& dir, uint64_t bytes, fs::path* path) {
    *path = dir.files() / "requested file.bin";
    // The step before may have left a file or a folder under this name, and remove_all takes
    // either. The error code keeps a failed removal from throwing out of the test.
    std::error_code ignored;
    fs::remove_all(*path, ignored);
    if (bytes == kMissing) return;
    if (bytes == kQuestionMarkName) {
        // The folder a1 is what a? would match as a pattern. Read as a name, the file counts 200
        // KiB against a limit of 100 and is refused; a match on the folder would count 0 KiB and
        // let the request through.
        fs::create_directories(dir.files() / "a1");
        *path = dir.files() / "a?";
        spit(*path, std::string(200 * 1024, 'x'));
        return;
    }
    if (bytes == kDirectory) {
        fs::create_directory(*path);
        return;
    }
    spit(*path, "");
    // Growing an empty file gives the exact byte count, filled with zeros, without building a
    // string of that size first. The steps depend on the size and not on the content.
    fs::resize_file(*path, bytes);
}

// The statistics folder holds today's file, the lock file and nothing else.
void expect_only_todays_file(const CaseDir& dir, const std::string& where) {
    // No folder at all is right too: a refused first request and an exempt one create none.
    if (!fs::exists(dir.stats_dir())) return;
    for (auto& e : fs::directory_iterator(dir.stats_dir())) {
        if (e.path().filename() != "IpDailyLim.lock") {
            // EXPECT and not ASSERT, so that one run names all stray entries, a temporary left
            // behind among them.
            EXPECT_EQ(e.path().filename(), dir.stats().filename()) << where;
        }
    }
}

// A case's totals can live in a database only when the run has settings
// that name it, and the day's total starts as a number a BIGINT holds (a
// file's letters, or a negative DL that the files write back unsigned, have
// no counterpart in a table).
bool fits_a_table(const Case& c) {
    if (!c.settings) return false;
    if (!c.today) return true;
    std::string t = c.today;
    // "400" passes, "abc" and "-5" do not. The empty text needs its own test, since
    // find_first_not_of finds nothing wrong in it.
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
}

// Runs the case table with the day's totals in `db` (null: the files): the
// same replies and the same totals, step by step.
void run_case_table(const Database* db) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The first step is enough to look at: the row that uses this marker uses it from its
        // first step on.
        if (under_wine() && c.steps[0].file_bytes == kQuestionMarkName) continue;   // no '?' in Windows names
        if (db && !fits_a_table(c)) continue;
        CaseDir dir;
        // Kept for the comparison after each step, so it must end up as the exact bytes written,
        // with the database's lines included.
        std::string settings = c.settings ? replace_server(c.settings, dir) : "";
        if (db) {
            settings = with_setup_lines(settings, db->setup_lines());
            // The database outlives the case's folder and the rows share kKey. Without this a row
            // would start from the total the row before it left.
            db->clear();
        }
        if (c.settings) spit(dir.settings(), settings);
        if (c.output_folder) fs::create_directory(dir.server() / "output");
        if (c.today && db) {
            db->set_total(kKey, c.today);
        } else if (c.today) {
            // The statistics folder is made here just to hold a stored total. Rows without one
            // start with no folder, which lets them show that a refused or exempt first request
            // creates nothing.
            fs::create_directory(dir.stats_dir());
            spit(dir.stats(), stats_bytes(c.today));
        }
        int index = 0;
        for (const Step& s : c.steps) {
            std::string where = "step " + std::to_string(++index);
            fs::path requested;
            prepare_request_file(dir, s.file_bytes, &requested);
            // Longer than a denial on purpose: a gate that wrote over the start without cutting
            // the file would leave a tail, and the byte comparison below would catch it.
            if (s.stale_reply) spit(dir.reply(), "1\nstale reply of an earlier run, longer than any\n");
            RunResult r = run_program(dir.gate(), {kReplyId, kKey, host_path(requested), s.quota,
                                                   s.level, s.scope});
            // A refusal ends with status 0 and no output as well; the verdict travels in the reply
            // file alone.
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(r.out, "") << where;
            if (db) {
                EXPECT_EQ(db->counted(kKey), s.want_dl ? s.want_dl : "") << where;
            } else if (s.want_dl) {
                EXPECT_EQ(slurp(dir.stats()), stats_bytes(s.want_dl)) << where;
            }
            // A file is wrong on two grounds: the totals live in the database, or none is expected
            // yet. A run that wrote to both stores would fail here.
            if (db || !s.want_dl) {
                EXPECT_FALSE(fs::exists(dir.stats())) << where;
            }
            if (s.want_reply)
                EXPECT_EQ(slurp(dir.reply()), s.want_reply) << where;
            else
                EXPECT_FALSE(fs::exists(dir.reply())) << where;
            // The gate may create settings but must not rewrite those it finds, so the bytes are
            // compared after each step, refusals included.
            EXPECT_EQ(slurp(dir.settings()), c.settings ? settings : kDefaultSettings) << where;
            expect_only_todays_file(dir, where);
        }
    }
}

TEST(Requests, CaseTable) {
    // Checked ahead of the table, since without a program the rows would all fail for this one
    // reason.
    ASSERT_FALSE(env("IPDAILYLIM_GATE").empty()) << "IPDAILYLIM_GATE names the program to test";
    run_case_table(nullptr);
}

// One table, three stores: the same cases with the totals in each database.
TEST(Requests, CaseTableInEachDatabase) {
    for (const Database& db : databases()) {
        SCOPED_TRACE(db.engine);
        // Printed and passed over with continue, because GTEST_SKIP would return from the test and
        // leave the databases after this one untried.
        if (!db.running) {
            printf("skipped: the case table in %s: %s\n", db.engine.c_str(), db.skipped.c_str());
            continue;
        }
        run_case_table(&db);
    }
}

TEST(Requests, BannerWithoutSixArguments) {
    // Five arguments is the longest list that still falls short of the six the gate needs, so the
    // last entry tests the edge.
    const std::vector<std::vector<std::string>> short_lists = {
        {}, {"17"}, {"17", kKey, "f", "unlimited", "2"}};
    for (const auto& args : short_lists) {
        CaseDir dir;
        RunResult r = run_program(dir.gate(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner);
        // An empty folder also means no default settings were written, which even an exempt
        // request does leave behind.
        EXPECT_TRUE(fs::is_empty(dir.gate())) << "no file is touched";
    }
}

TEST(Requests, ArgumentsPastTheSixthAreIgnored) {
    CaseDir dir;
    spit(dir.settings(), replace_server(kLimit500, dir));
    fs::create_directory(dir.server() / "output");
    fs::path requested = dir.files() / "f";
    spit(requested, std::string(2048, 'x'));
    // A level of "0" would exempt the request, so a gate that took its arguments from the end of
    // the list would not reach the 2 KiB counted below.
    RunResult r = run_program(dir.gate(), {kReplyId, kKey, host_path(requested), "unlimited", "2",
                                           "i", "extra", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(dir.stats()), stats_bytes("2"));
}

TEST(Requests, ExemptRequestWritesSettingsButNoStatistics) {
    CaseDir dir;
    fs::path requested = dir.files() / "f";
    spit(requested, std::string(4096, 'x'));
    // Level "1" exempts the request, yet the settings must still come into being: their creation
    // does not wait for a request that counts.
    RunResult r = run_program(dir.gate(), {kReplyId, kKey, host_path(requested), "unlimited", "1", "i"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(dir.settings()), kDefaultSettings);
    EXPECT_FALSE(fs::exists(dir.stats_dir()));
}

TEST(Requests, KeysAndDaysKeepTheirOwnFiles) {
    CaseDir dir;
    spit(dir.settings(), replace_server(kLimit500, dir));
    fs::create_directory(dir.stats_dir());
    // A past day filled right up to the limit of 500. Were it taken for today's file, the first 3
    // KiB below would be refused and kKey would get no total of its own.
    spit(dir.stats_dir() / ("IPS-" + std::string(kKey) + "-2001-01-01.ini"), stats_bytes("500"));
    fs::path requested = dir.files() / "f";
    spit(requested, std::string(3 * 1024, 'x'));
    for (const char* key : {kKey, "10.0.0.8", "staff"})
        EXPECT_EQ(run_program(dir.gate(), {kReplyId, key, host_path(requested), "unlimited", "2", "g"}).status, 0);
    // kKey asks a second time, so its total is 3 + 3 = 6 while the other two keys stay at 3.
    EXPECT_EQ(run_program(dir.gate(), {kReplyId, kKey, host_path(requested), "unlimited", "2", "g"}).status, 0);
    EXPECT_EQ(slurp(dir.stats(kKey)), stats_bytes("6"));
    EXPECT_EQ(slurp(dir.stats("10.0.0.8")), stats_bytes("3"));
    EXPECT_EQ(slurp(dir.stats("staff")), stats_bytes("3"));
    EXPECT_EQ(slurp(dir.stats_dir() / ("IPS-" + std::string(kKey) + "-2001-01-01.ini")), stats_bytes("500"))
        << "past days are never touched";
}

// Under Wine the arguments go through a Windows command line and back through
// the C run-time's splitting: blanks and quotes must survive the trip.
TEST(Requests, ArgumentsWithBlanksAndQuotesArriveWhole) {
    CaseDir dir;
    spit(dir.settings(), replace_server("[SETUP]\r\nDAILY_KB=1\r\nTOVRIKPATH={server}\r\n", dir));
    fs::create_directory(dir.server() / "output");
    // Two blanks in a row: if the trip made them one, the file would not be found, would count 0
    // KiB, and the total below would be "0" instead of "1".
    fs::path requested = dir.files() / "a name with  two blanks.bin";
    spit(requested, std::string(1024, 'x'));
    const std::string key = "staff group";
    const std::string reply_id = "id with blank";
    // The quotes belong to the scope argument. Were they lost on the way, the scope would be g and
    // the refusal below would carry the group text. The level " 2" still reads as 2, so the
    // request is counted.
    const std::vector<std::string> args = {reply_id, key, host_path(requested), "unlimited", " 2", "\"g\""};
    EXPECT_EQ(run_program(dir.gate(), args).status, 0);
    EXPECT_EQ(slurp(dir.stats(key)), stats_bytes("1"));
    // The same request again: 1 + 1 = 2 passes the limit of 1, which brings the reply that shows
    // how the scope arrived.
    EXPECT_EQ(run_program(dir.gate(), args).status, 0);
    EXPECT_EQ(slurp(dir.reply(reply_id)), kPerIp) << "the scope arrived with its quotes, so it is not g";
}

TEST(Requests, SettingsPathThatIsAFolderCountsAsMissing) {
    CaseDir dir;
    // With a folder in the settings' place the gate can neither read settings nor create the file,
    // so it has to go on with the default limit and leave the folder as it is.
    fs::create_directory(dir.settings());
    fs::path requested = dir.files() / "f";
    spit(requested, std::string(1024, 'x'));
    RunResult r = run_program(dir.gate(), {kReplyId, kKey, host_path(requested), "unlimited", "2", "i"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_directory(dir.settings()));
    EXPECT_EQ(slurp(dir.stats()), stats_bytes("1")) << "accounted under the default limit";
}

}  // namespace
