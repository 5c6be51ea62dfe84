// IpDailyStat over the farm's table: the same views as over the files from
// the same totals, --reset and --prune in the table, --create-table, and
// --check's findings on the database. Each case runs against every database
// the tests could start, natively and with IpDailyStat.exe under Wine.
#include <atomic>
#include <chrono>
#include <sstream>
#include <random>
#include <thread>

#include "harness/e2e_support.h"

namespace {

using namespace e2e;

bool holds_password(const RunResult& r) {
    return r.out.find(kDbPassword) != std::string::npos || r.errors.find(kDbPassword) != std::string::npos;
}

struct Total {
    const char* key;
    const char* encoded;   // as in a statistics file's name
    int days_ago;
    long long kib;
};

// A few days of a farm: keys of every kind the gate meets, one with a limit
// of its own, and one refused on its first request (in the log alone).
const Total kTotals[] = {
    {"10.0.0.7", "10.0.0.7", 0, 450},   {"staff-group", "staff-group", 0, 100}, {"::1", "%3A%3A1", 0, 500},
    {"Группа", "Группа", 0, 30},        {"a-b-c", "a-b-c", 0, 7},               {"10.9.9.9", "10.9.9.9", 0, 800},
    {"10.0.0.7", "10.0.0.7", 1, 300},   {"b", "b", 1, 500},                     {"Группа", "Группа", 3, 12},
    {"10.0.0.7", "10.0.0.7", 40, 9},
};

const char kLimits[] = "[LIMITS]\r\n10.9.0.0/16=1000\r\n";

void put_refusals(const CaseDir& dir) {
    fs::create_directories(dir.stats_dir());
    std::string at = local_date() + " 10:00:00\t";
    spit(dir.stats_dir() / ("refused-" + local_date() + ".log"),
         at + "10.0.0.7\t100\t450\t500\tper-ip\tC:\\f\r\n" + at + "10.0.0.7\t60\t450\t500\tper-ip\tC:\\f\r\n" + at +
             "a%3Ab\t600\t0\t500\tper-ip\tC:\\f\r\n");
}

void write_stat_settings(const CaseDir& dir, const std::string& setup_lines) {
    write_settings(dir, setup_lines, 500);
    spit(dir.settings(), slurp(dir.settings()) + kLimits);
}

// The same totals in a folder of statistics files and in the table.
void load_fixture(const Database& db, const CaseDir& files, const CaseDir& table) {
    write_stat_settings(files, "");
    write_stat_settings(table, db.setup_lines());
    put_refusals(files);
    put_refusals(table);
    for (const Total& t : kTotals) {
        spit(files.stats_dir() / ("IPS-" + std::string(t.encoded) + "-" + local_date(t.days_ago) + ".ini"),
             stats_bytes(std::to_string(t.kib)));
        db.put(t.key, local_date(t.days_ago), t.kib);
    }
}

// A text view without the line under its heading that names its source.
std::string without_source(const std::string& view) {
    size_t at = view.find("\nfrom ");
    if (at == std::string::npos || view.find('\n') != at) return view;
    return view.substr(0, at) + view.substr(view.find('\n', at + 1));
}

// The page without what says where its figures came from and when: the
// provenance line, and (over the table) whose refusals they are.
std::string without_provenance(const std::string& page) {
    std::string out = page;
    size_t at = out.find("<p>Generated "), end = out.find(". Daily limit", at);
    if (at != std::string::npos && end != std::string::npos) out.erase(at, end - at);
    at = out.find("<p>Refusals, on the bars and in the table, are this server's alone: ");
    if (at != std::string::npos) out.erase(at, out.find("</p>\n", at) + 5 - at);
    at = out.find(" (this server)</th>");
    if (at != std::string::npos) out.erase(at, sizeof " (this server)" - 1);
    return out;
}

// The table of 1.7, without the column `refused`, for as long as it lives.
struct TableOf17 {
    const Database& db;
    explicit TableOf17(const Database& d) : db(d) { (void)db.sql("ALTER TABLE ipdailylim_usage DROP COLUMN refused"); }
    ~TableOf17() { (void)db.sql("ALTER TABLE ipdailylim_usage ADD COLUMN refused BIGINT NOT NULL DEFAULT 0"); }
};

// A day of more keys than the rows the reading takes at a time, and a
// table of days around it: every row reaches every view, as from files.
TEST(StatStore, EveryRowOfALargeAnswerIsRead) {
    for_each_database("IpDailyStat views of many rows", [](const Database& db) {
        CaseDir files, table;
        write_stat_settings(files, "");
        write_stat_settings(table, db.setup_lines());
        const int keys = 1000;   // several blocks, the last one short
        fs::create_directories(files.stats_dir());
        // Logs of no refusal, so that the files' days say 0 as the table's do.
        for (int d = 0; d < 5; ++d) spit(files.stats_dir() / ("refused-" + local_date(d) + ".log"), "");
        for (int k = 1; k <= keys; ++k) {
            std::string key = "k" + std::to_string(k), kib = std::to_string(k * 7 % 600);
            spit(files.stats_dir() / ("IPS-" + key + "-" + local_date() + ".ini"), stats_bytes(kib));
            if (k % 3 == 0) spit(files.stats_dir() / ("IPS-" + key + "-" + local_date(2) + ".ini"), stats_bytes("1"));
        }
        const std::string k = db.engine == "postgresql" ? "'k' || k" : "CONCAT('k', seq)";
        const std::string from = db.engine == "postgresql" ? " FROM generate_series(1, " + std::to_string(keys) + ") k"
                                                           : " FROM seq_1_to_" + std::to_string(keys);
        const std::string n = db.engine == "postgresql" ? "k" : "seq";
        (void)db.sql("INSERT INTO ipdailylim_usage (usage_key, day, kib) SELECT " + k + ", '" + local_date() + "', " + n +
                     " * 7 % 600" + from);
        (void)db.sql("INSERT INTO ipdailylim_usage (usage_key, day, kib) SELECT " + k + ", '" + local_date(2) + "', 1" +
                     from + " WHERE " + n + " % 3 = 0");
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--csv"}, {}, {"--days", "5", "--csv"}, {"--key", "k999", "--days", "3"}}) {
            SCOPED_TRACE(args.empty() ? "today" : args[0]);
            RunResult from_files = run_stat_lf(files.gate(), args), from_table = run_stat_lf(table.gate(), args);
            ASSERT_EQ(from_files.status, 0) << from_files.errors.substr(0, 500);
            EXPECT_EQ(from_table.status, 0) << from_table.errors;
            EXPECT_EQ(without_source(from_table.out), without_source(from_files.out));
        }
        std::string csv = run_stat_lf(table.gate(), {"--csv"}).out;
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), keys + 1) << "a heading and a line a key";
        db.clear();
    });
}

// Over a table of 1.7 the refusals are each server's log's, as over files.
TEST(StatStore, ViewsOfTheTableAreTheViewsOfTheFiles) {
    for_each_database("IpDailyStat views over the table", [](const Database& db) {
        TableOf17 old_table(db);
        CaseDir files, table;
        load_fixture(db, files, table);
        const std::vector<std::vector<std::string>> views = {
            {},
            {"--csv"},
            {"--top", "2"},
            {"--date", local_date(1)},
            {"--date", local_date(1), "--csv"},
            {"--days", "7"},
            {"--days", "45", "--csv"},
            {"--key", "10.0.0.7", "--days", "41"},
            {"--key", "Группа", "--csv"},
            {"--key", "10.9.9.9"},
            {"--key", "nobody"},
        };
        for (const auto& args : views) {
            std::string shown;
            for (const std::string& a : args) shown += a + " ";
            SCOPED_TRACE(shown);
            RunResult from_files = run_stat_lf(files.gate(), args), from_table = run_stat_lf(table.gate(), args);
            EXPECT_EQ(from_files.status, 0) << from_files.errors;
            EXPECT_EQ(from_table.status, 0) << from_table.errors;
            EXPECT_EQ(without_source(from_table.out), without_source(from_files.out));
            EXPECT_FALSE(holds_password(from_table));
        }
        // Each text view names where its totals came from.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"--days", "3"}, {"--key", "b"}}) {
            std::string first_lines = run_stat_lf(table.gate(), args).out.substr(0, 200);
            EXPECT_NE(first_lines.find("\nfrom table ipdailylim_usage of database quota on 127.0.0.1 ("), std::string::npos)
                << first_lines;
        }
        fs::path files_page = files.files() / "page.html", table_page = table.files() / "page.html";
        fs::create_directories(files.files());
        fs::create_directories(table.files());
        ASSERT_EQ(run_stat_lf(files.gate(), {"--html", host_path(files_page), "--days", "7"}).status, 0);
        ASSERT_EQ(run_stat_lf(table.gate(), {"--html", host_path(table_page), "--days", "7"}).status, 0);
        std::string page = slurp(table_page);
        EXPECT_EQ(without_provenance(page), without_provenance(slurp(files_page)));
        EXPECT_NE(page.find("from table ipdailylim_usage of database quota on 127.0.0.1 ("), std::string::npos);
        // The version as the engine itself writes it ("15.18", "10.11.19").
        bool pg = db.engine == "postgresql";
        std::string version = db.sql(pg ? "SHOW server_version" : "SELECT VERSION()");
        version = version.substr(0, version.find_first_of(pg ? " \n" : "-\n"));
        EXPECT_NE(page.find(std::string(pg ? "(PostgreSQL " : "(MariaDB ") + version + ", ODBC driver "), std::string::npos)
            << version;
        EXPECT_EQ(page.find(kDbPassword), std::string::npos);
        EXPECT_NE(page.find("<p>Refusals, on the bars and in the table, are this server's alone: its refusal logs in "),
                  std::string::npos) << "the refusals are this server's, the totals the farm's";

        // What this server counted alone, while the table could not be used
        // (with the refusals of its own log, as over any folder).
        spit(table.stats_dir() / today_stats_name("10.1.1.1"), stats_bytes("77"));
        RunResult local = run_stat_lf(table.gate(), {"--store", "files", "--csv"});
        EXPECT_EQ(local.out, "date,key,kib,mib,percent,near_limit,limit_kib,refused,refused_by,left_kib\n" + local_date() +
                                 ",10.1.1.1,77,0.08,15.4,no,500,0,,423\n" + local_date() +
                                 ",10.0.0.7,0,0.00,0.0,no,500,2,day,500\n" + local_date() + ",a:b,0,0.00,0.0,no,500,1,day,500\n");
        EXPECT_EQ(run_stat_lf(table.gate(), {"--csv"}).out, run_stat_lf(files.gate(), {"--csv"}).out);
    });
}

// The windows' columns of the table's rows are those of the files: the
// week and the month that hold the day, and nothing after it.
TEST(StatStore, WindowColumnsOfTheTableAreThoseOfTheFiles) {
    for_each_database("IpDailyStat window columns over the table", [](const Database& db) {
        TableOf17 old_table(db);   // refusals from the log, as over the files
        CaseDir files, table;
        const std::string windows = "WEEKLY_KB=1000\r\nMONTHLY_KB=2000\r\n[MONTHLY]\r\n10.9.0.0/16=50\r\n";
        write_settings(files, windows, 500);
        write_settings(table, db.setup_lines() + windows, 500);
        fs::create_directories(files.stats_dir());
        // Logs of no refusal, so that the files' days say 0 as the table's do.
        for (int d = 0; d < 5; ++d) spit(files.stats_dir() / ("refused-" + local_date(d) + ".log"), "");
        const struct { const char* key; const char* day; long long kib; } totals[] = {
            {"a", "2026-11-29", 1000}, {"a", "2026-11-30", 100}, {"a", "2026-12-01", 20},
            {"a", "2026-12-02", 3},    {"a", "2026-12-03", 7000}, {"10.9.1.1", "2026-12-02", 40},
            {"w", "2026-11-30", 450},  {"w", "2026-12-01", 450},  {"w", "2026-12-02", 50},
        };
        for (const auto& t : totals) {
            spit(files.stats_dir() / ("IPS-" + std::string(t.key) + "-" + t.day + ".ini"), stats_bytes(std::to_string(t.kib)));
            db.put(t.key, t.day, t.kib);
        }
        // What each key has left is the least of its limits' rooms: the
        // month's for 10.9.1.1 and the week's for w; a's later day (12-03,
        // a clock set back) fills its week and month, as the gate sums them.
        const struct { std::vector<std::string> args; const char* line; } views[] = {
            {{"--date", "2026-12-02", "--csv"}, "2026-12-02,a,3,0.00,0.6,yes,500,,7123,712.3,1000,7023,351.1,2000,,0\n"},
            {{"--date", "2026-12-02", "--csv"}, "2026-12-02,10.9.1.1,40,0.04,8.0,no,500,,40,4.0,1000,40,80.0,50,,10\n"},
            {{"--date", "2026-12-02", "--csv"}, "2026-12-02,w,50,0.05,10.0,yes,500,,950,95.0,1000,500,25.0,2000,,50\n"},
            {{"--date", "2026-12-02"}, "MONTH LIMIT"},
            {{"--date", "2026-11-30", "--csv"}, "2026-11-30,a,100,0.10,20.0,yes,500,,7123,712.3,1000,1100,55.0,2000,,0\n"},
            {{"--date", "2026-12-02", "--key", "w"},
             "2026-12-02            50        0.05     10.0           950     95.0           500     25.0 *\n"},
            {{"--date", "2026-12-02", "--key", "w"},
             "2026-12-01           450        0.44     90.0           950     95.0           500     25.0 *\n"},
            {{"--date", "2026-12-02", "--key", "w"},
             "2026-11-30           450        0.44     90.0           950     95.0           450     22.5 *\n"},
        };
        for (const auto& v : views) {
            SCOPED_TRACE(v.line);
            RunResult from_files = run_stat_lf(files.gate(), v.args), from_table = run_stat_lf(table.gate(), v.args);
            EXPECT_EQ(from_table.status, 0) << from_table.errors;
            EXPECT_EQ(without_source(from_table.out), without_source(from_files.out));
            EXPECT_NE(from_files.out.find(v.line), std::string::npos) << from_files.out;
        }
        // The gate itself on that day agrees with LEFT: w may have 50 KiB
        // more, a nothing.
        ClockedGate gate;
        std::string why;
        if (!clocked_gate("2026-12-02 12:00:00", &gate, &why)) {
            printf("skipped: LEFT against the gate on its day (%s)\n", why.c_str());
            return;
        }
        for (const CaseDir* dir : {&files, &table}) {
            const struct { const char* key; size_t kib; bool allowed; } asks[] = {
                {"w", 51, false}, {"w", 50, true}, {"a", 1, false}};
            int id = 0;
            for (const auto& ask : asks) {
                std::string reply_id = "left" + std::to_string(++id);
                ASSERT_EQ(run_program(dir->gate(), request(reply_id, ask.key, file_of(*dir, ask.kib)), gate.program,
                                      gate.prefix).status, 0);
                EXPECT_EQ(!fs::exists(dir->reply(reply_id)), ask.allowed) << ask.key << " " << ask.kib;
            }
        }
    });
}

// A server whose clock is apart from the database's splits the farm's days
// at other moments: --check says by how much past 2 s, and --metrics gives
// the offset; a clock in step is told nothing. IpDailyStat's clock is moved
// (natively: the .exe under Wine takes no preloaded clock), the database's
// stays the machine's.
TEST(StatStore, AClockApartFromTheDatabasesIsTold) {
    if (under_wine() || !fs::exists(kFaketimeLibrary)) {
        printf("skipped: a moved clock needs faketime's library and the native IpDailyStat\n");
        return;
    }
    for_each_database("IpDailyStat's clock against the database's", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines());
        const std::string metrics = host_path(dir.files() / "ipdailylim.prom");
        struct Case {
            long offset;               // IpDailyStat's clock less the machine's, in seconds
            const char* told;          // what --check says, "" for nothing
        };
        for (const Case& c : {Case{30, " s ahead of the database's"}, Case{-30, " s behind the database's"}, Case{0, ""}}) {
            SCOPED_TRACE(c.offset);
            std::vector<std::string> prefix = c.offset ? clock_prefix(local_stamp(c.offset)) : std::vector<std::string>{};
            RunResult check = run_program(dir.gate(), {"--check"}, stat_program(), prefix);
            size_t at = check.out.find("warning: this server's clock is ");
            if (!c.told[0]) {
                EXPECT_EQ(at, std::string::npos) << check.out;
            } else {
                ASSERT_NE(at, std::string::npos) << check.out;
                long by = std::stol(check.out.substr(at + sizeof "warning: this server's clock is " - 1));
                EXPECT_NEAR(by, 30, 2);
                EXPECT_NE(check.out.find(c.told, at), std::string::npos) << check.out;
                EXPECT_NE(check.out.find("w32tm on Windows, chronyd or systemd-timesyncd on Linux", at), std::string::npos);
            }
            ASSERT_EQ(run_program(dir.gate(), {"--metrics", metrics}, stat_program(), prefix).status, 0);
            std::string text = slurp(dir.files() / "ipdailylim.prom");
            size_t sample = text.find("\nipdailylim_clock_offset_seconds ");
            ASSERT_NE(sample, std::string::npos) << text;
            EXPECT_NEAR(std::stol(text.substr(sample + sizeof "\nipdailylim_clock_offset_seconds " - 1)), c.offset, 2);
        }
    });
}

// A reset while two servers count: every request counted after the reset
// is kept, none of them overwritten by it.
TEST(StatStore, ResetDuringParallelRunsLosesNothingAfterIt) {
    for_each_database("IpDailyStat --reset during parallel runs", [](const Database& db) {
        CaseDir first, second;
        write_settings(first, db.setup_lines(), 100000);
        write_settings(second, db.setup_lines(), 100000);
        auto start_batch = [&](int from, std::vector<pid_t>* pids) {
            for (int i = from; i < from + 24; ++i) {
                const CaseDir& server = i % 2 ? second : first;
                pids->push_back(start_program(server.gate(), request("r" + std::to_string(i), "10.0.0.7", file_of(server, 1)), -1));
            }
        };
        std::vector<pid_t> pids;
        start_batch(0, &pids);
        RunResult reset = run_stat_lf(first.gate(), {"--reset", "10.0.0.7"});
        start_batch(24, &pids);   // each of these starts after the reset is done
        for (pid_t pid : pids) EXPECT_EQ(wait_program(pid), 0);
        EXPECT_EQ(reset.status, 0) << reset.errors;
        bool had_row = reset.out.rfind("reset 10.0.0.7: ", 0) == 0 && reset.out.find(" KiB today -> 0\n") != std::string::npos;
        EXPECT_TRUE(had_row || reset.out == "nothing to reset: 10.0.0.7 has no total today\n") << reset.out;
        long total = std::stol(db.total("10.0.0.7"));
        EXPECT_GE(total, 24) << "a request counted after the reset was lost";
        EXPECT_LE(total, 48);
        for (int i = 0; i < 48; ++i) EXPECT_FALSE(fs::exists((i % 2 ? second : first).reply("r" + std::to_string(i))));
        EXPECT_FALSE(fs::exists(first.stats()) || fs::exists(second.stats())) << "a run fell back";

        RunResult dry = run_stat_lf(first.gate(), {"--reset", "10.0.0.7", "--dry-run"});
        EXPECT_EQ(dry.out, "would reset 10.0.0.7: " + std::to_string(total) + " KiB today -> 0\n");
        EXPECT_EQ(db.total("10.0.0.7"), std::to_string(total));
        EXPECT_EQ(run_stat_lf(first.gate(), {"--reset", "10.0.0.7"}).out,
                  "reset 10.0.0.7: " + std::to_string(total) + " KiB today -> 0\n");
        EXPECT_EQ(db.total("10.0.0.7"), "0");
        EXPECT_EQ(run_stat_lf(first.gate(), {"--reset", "nobody"}).out, "nothing to reset: nobody has no total today\n");
    });
}

TEST(StatStore, PruneDeletesExactlyTheOldRows) {
    for_each_database("IpDailyStat --prune over the table", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines());
        for (int ago : {0, 1, 2, 5, 6, 30}) db.put("10.0.0.7", local_date(ago), ago + 1);
        db.put("b", local_date(6), 1);
        auto days = [&] { return db.sql("SELECT day, kib FROM ipdailylim_usage WHERE usage_key = '10.0.0.7' ORDER BY day DESC"); };
        std::string all = days();
        RunResult dry = run_stat_lf(dir.gate(), {"--prune", "5", "--dry-run"});
        EXPECT_EQ(dry.out, "3 rows of days before " + local_date(5) + " would be removed from ipdailylim_usage\n");
        EXPECT_EQ(days(), all);
        RunResult done = run_stat_lf(dir.gate(), {"--prune", "5"});
        EXPECT_EQ(done.status, 0) << done.errors;
        EXPECT_EQ(done.out, "3 rows of days before " + local_date(5) + " removed from ipdailylim_usage\n");
        EXPECT_EQ(days(), local_date(0) + "\t1\n" + local_date(1) + "\t2\n" + local_date(2) + "\t3\n" + local_date(5) + "\t6\n");
        // Today's and yesterday's always stay.
        EXPECT_EQ(run_stat_lf(dir.gate(), {"--prune", "0"}).out,
                  "2 rows of days before " + local_date(1) + " removed from ipdailylim_usage\n");
        EXPECT_EQ(days(), local_date(0) + "\t1\n" + local_date(1) + "\t2\n");
    });
}

// A prune of many old rows goes in short batches: the gates that count
// meanwhile never wait past their bound and none falls back, and every old
// row goes.
TEST(StatStore, PruneLetsTheGatesCountMeanwhile) {
    for_each_database("IpDailyStat --prune while the gates count", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines(), 1000000);
        const int keys = 20000, days = 60;   // 1.2M old rows, each key's today among them
        std::string old = db.engine == "postgresql"
            ? "INSERT INTO ipdailylim_usage (usage_key, day, kib) SELECT 'k' || k, CURRENT_DATE - 10 - d, 1 FROM generate_series(1, " +
                  std::to_string(keys) + ") k, generate_series(1, " + std::to_string(days) + ") d"
            : "INSERT INTO ipdailylim_usage (usage_key, day, kib) SELECT CONCAT('k', k.seq), CURRENT_DATE - INTERVAL (10 + d.seq) DAY, 1 "
              "FROM seq_1_to_" + std::to_string(keys) + " k, seq_1_to_" + std::to_string(days) + " d";
        (void)db.sql(old);
        (void)db.sql(db.engine == "postgresql"
                         ? "INSERT INTO ipdailylim_usage (usage_key, day, kib) SELECT 'k' || k, CURRENT_DATE, 0 FROM generate_series(1, " +
                               std::to_string(keys) + ") k"
                         : "INSERT INTO ipdailylim_usage (usage_key, day, kib) SELECT CONCAT('k', seq), CURRENT_DATE, 0 FROM seq_1_to_" +
                               std::to_string(keys));
        pid_t prune = start_program(dir.gate(), {"--prune", "5"}, -1, stat_program());
        std::vector<pid_t> runs;
        for (int i = 0; i < 40; ++i) {   // over the prune's seconds, on keys all over the table
            runs.push_back(start_program(dir.gate(), request(std::to_string(i), "k" + std::to_string(1 + 487 * i),
                                                              file_of(dir, 1)), -1));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        for (pid_t pid : runs) EXPECT_EQ(wait_program(pid), 0);
        EXPECT_EQ(wait_program(prune), 0);
        EXPECT_FALSE(fs::exists(dir.stats_dir() / ("store-" + local_date() + ".log")))
            << slurp(dir.stats_dir() / ("store-" + local_date() + ".log"));
        EXPECT_EQ(db.sql("SELECT COUNT(*) FROM ipdailylim_usage WHERE day < '" + local_date(5) + "'"), "0\n");
        EXPECT_EQ(db.sql("SELECT SUM(kib) FROM ipdailylim_usage WHERE day = '" + local_date() + "'"), "40\n");
    });
}

// Tables made for one case and dropped after it.
struct CaseTable {
    const Database& db;
    std::string name;
    CaseTable(const Database& database, const std::string& table, const std::string& columns)
        : db(database), name(table) {
        drop();
        if (columns.empty()) return;
        (void)db.sql("CREATE TABLE " + name + " (" + columns + ")");
        if (db.engine == "postgresql") (void)db.sql("GRANT SELECT, INSERT, UPDATE, DELETE ON " + name + " TO gate");
    }
    ~CaseTable() { drop(); }
    void drop() const { (void)db.sql("DROP TABLE IF EXISTS " + name + "; DROP TABLE IF EXISTS " + name + "_lock"); }
};

// An account of `name` with `rights` on the table alone.
std::string account_connection(const Database& db, const std::string& name, const std::string& rights) {
    if (db.engine == "postgresql")
        (void)db.sql("DROP ROLE IF EXISTS " + name + "; CREATE ROLE " + name + " LOGIN PASSWORD '" +
                     std::string(kDbPassword) + "'; GRANT " + rights + " ON ipdailylim_usage TO " + name);
    else
        (void)db.sql("DROP USER IF EXISTS '" + name + "'@'127.0.0.1'; CREATE USER '" + name + "'@'127.0.0.1' IDENTIFIED BY '" +
                     std::string(kDbPassword) + "'; GRANT " + rights + " ON quota.ipdailylim_usage TO '" + name + "'@'127.0.0.1'");
    std::string c = db.connection();
    c.replace(c.find("UID=gate"), 8, "UID=" + name);
    return c;
}

// An account that may log in and read nothing of the quota.
std::string outsider_connection(const Database& db) {
    if (db.engine == "postgresql")
        (void)db.sql("DROP ROLE IF EXISTS outsider; CREATE ROLE outsider LOGIN PASSWORD '" + std::string(kDbPassword) + "'");
    else
        (void)db.sql("DROP USER IF EXISTS 'outsider'@'127.0.0.1'; CREATE USER 'outsider'@'127.0.0.1' IDENTIFIED BY '" +
                     std::string(kDbPassword) + "'; CREATE TABLE IF NOT EXISTS outsider_only (x INT); "
                     "GRANT SELECT ON quota.outsider_only TO 'outsider'@'127.0.0.1'");   // into the database, not the table
    std::string c = db.connection();
    c.replace(c.find("UID=gate"), 8, "UID=outsider");
    return c;
}

TEST(StatStore, CheckTriesTheDatabase) {
    for_each_database("IpDailyStat --check over the table", [](const Database& db) {
        const std::string text = db.engine == "postgresql" ? "VARCHAR(255)" : "VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin";
        CaseTable narrow(db, "narrow_kib", "usage_key " + text + " NOT NULL, day DATE NOT NULL, kib INTEGER NOT NULL, PRIMARY KEY (usage_key, day)");
        CaseTable renamed(db, "no_kib", "usage_key " + text + " NOT NULL, day DATE NOT NULL, kb BIGINT NOT NULL, PRIMARY KEY (usage_key, day)");
        CaseTable keyless(db, "no_pk", "usage_key " + text + " NOT NULL, day DATE NOT NULL, kib BIGINT NOT NULL");
        CaseTable missing(db, "no_such_table", "");
        // Tables made by hand that fold keys, store no Cyrillic or keep what
        // was rolled back (MariaDB's defaults and engines).
        bool maria = db.engine == "mariadb";
        const std::string pk = " NOT NULL, day DATE NOT NULL, kib BIGINT NOT NULL, PRIMARY KEY (usage_key, day)";
        CaseTable folding(db, "folding", maria ? "usage_key VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci" + pk : "");
        CaseTable latin(db, "latin", maria ? "usage_key VARCHAR(255) CHARACTER SET latin1" + pk : "");
        // MyISAM's keys take 1000 bytes at most: a three-byte set fits.
        CaseTable myisam(db, "myisam", maria ? "usage_key VARCHAR(255) CHARACTER SET utf8mb3 COLLATE utf8mb3_bin" + pk + ") ENGINE=MyISAM -- (" : "");
        struct Case {
            const char* what;
            std::string setup;
            int status;
            std::vector<std::string> want;
            std::vector<std::string> absent = {};
        };
        const std::string clean_lines[] = {"ok: the table ipdailylim_usage has usage_key, day and kib of the right types",
                                           "ok: the primary key keeps one row per key and day"};
        const int down_port = refused_port();
        std::vector<Case> cases = {
            {"a good set-up", db.setup_lines(), 0,
             {"ok: connected in ", clean_lines[0], "ok: the account can insert and update; one check-and-add took ",
              "ok: the account can delete, as IpDailyStat --prune does (tried, then rolled back)",
              "ok: the table keeps the farm's refusals (its column refused)",
              db.engine == "postgresql" ? "ok: a request with a weekly or monthly limit takes the key's lock here"
                                        : "ok: a request with a weekly or monthly limit writes the key's row of "
                                          "ipdailylim_usage_lock, so adds either side of midnight wait for each other, "
                                          "on one server and across a cluster's nodes",
              "ok: the check-and-add of weekly and monthly limits works here (tried, then rolled back)",
              clean_lines[1], "ok: the day's totals are kept in a database through ODBC, table ipdailylim_usage; fallback local",
              "ok: the server reached is "},
             {"warning: ODBC's "}},
            // An option of the string that the gate's own bounds replace.
            {"a bound in the string", "STORE=odbc\r\nODBC=" + db.connection() +
                                          (db.engine == "postgresql" ? "pqopt={options='-c lock_timeout=5000'};"
                                                                     : "INITSTMT={SET SESSION innodb_lock_wait_timeout = 50};") + "\r\n", 0,
             {"ok: the server reached is ", db.engine == "postgresql"
                                                ? "warning: ODBC's pqopt sets lock_timeout, which the gate sets itself on every run"
                                                : "warning: ODBC's INITSTMT sets lock_wait_timeout, which the gate sets itself on every run"}},
            {"a missing table", db.setup_lines("ODBC_TABLE=no_such_table\r\n"), 1,
             {"error: no table no_such_table (", "IpDailyStat --create-table makes it, or run: CREATE TABLE no_such_table ("}},
            {"a table's name mistyped", db.setup_lines("ODBC_TABLE=ipdailylim_usgae\r\n"), 1,
             {"error: no table ipdailylim_usgae (", "check ODBC_TABLE in [SETUP]: this database has ipdailylim_usage; "
              "if the farm's table is yet to be made, IpDailyStat --create-table makes it, or run: CREATE TABLE ipdailylim_usgae ("}},
            {"a table of 1.7", db.setup_lines("ODBC_TABLE=no_pk\r\n"), 1,
             {std::string("warning: the table no_pk has no column refused (a table of 1.7): each server's views count "
                          "its own refusals alone; add it with: ALTER TABLE no_pk ADD COLUMN refused BIGINT NOT NULL DEFAULT 0")}},
            {"a 32-bit kib", db.setup_lines("ODBC_TABLE=narrow_kib\r\n"), 1,
             {std::string("error: the column narrow_kib.kib is INTEGER, not BIGINT: totals may be cut or refused; mend it with: ") +
              (db.engine == "postgresql" ? "ALTER TABLE narrow_kib ALTER COLUMN kib TYPE BIGINT"
                                         : "ALTER TABLE narrow_kib MODIFY kib BIGINT NOT NULL")}},
            {"a column of another name", db.setup_lines("ODBC_TABLE=no_kib\r\n"), 1,
             {"error: the table no_kib lacks usage_key, day or kib (it has usage_key, day, kb)"}},
            {"no primary key", db.setup_lines("ODBC_TABLE=no_pk\r\n"), 1,
             {"error: the table no_pk takes two rows of one key and day"}},
            {"an account that can't update", "STORE=odbc\r\nODBC=" + account_connection(db, "reader", "SELECT, INSERT") + "\r\n", 1,
             {"error: the account can't update ipdailylim_usage (SQLSTATE "}},
            {"an account that can't delete", "STORE=odbc\r\nODBC=" + account_connection(db, "counter", "SELECT, INSERT, UPDATE") + "\r\n", 0,
             {"ok: the account can insert and update; one check-and-add took ",
              "warning: the account can't delete from ipdailylim_usage (the database's answer: SQLSTATE "}},
            {"an account that can't read the table", "STORE=odbc\r\nODBC=" + outsider_connection(db) + "\r\n", 1,
             {"error: the table ipdailylim_usage can't be read (the database's answer: SQLSTATE "}},
            {"a server that is down", db.setup_lines("", down_port), 1,
             {"error: can't reach the database: SQLSTATE ",
              "; nothing answered at 127.0.0.1 port " + std::to_string(down_port) + " (is the database running there"}},
        };
        // A server that answers and refuses the login is told apart from silence.
        const std::string answered = "; the database at 127.0.0.1 port " + std::to_string(db.port) +
                                     " answered and refused the login: check UID, PWD and DATABASE in ODBC";
        std::string no_database = db.connection(), wrong_password = db.connection();
        no_database.replace(no_database.find("DATABASE=quota"), 14, "DATABASE=nosuchdb");
        wrong_password.replace(wrong_password.find(kDbPassword), strlen(kDbPassword), "Wrong-pw");
        for (const auto& [what, connection] : {std::pair<const char*, std::string>{"a database that does not exist", no_database},
                                               {"a wrong password", wrong_password}})
            cases.push_back({what, "STORE=odbc\r\nODBC=" + connection + "\r\n", 1,
                             {"error: can't reach the database: SQLSTATE ", answered}, {"nothing answered"}});
        std::vector<Case> all = cases;
        all[0].want.push_back("ok: the table keeps keys apart that differ in letter case, a trailing blank or an accent");
        if (maria) {
            all.push_back({"a collation that folds case and accents", db.setup_lines("ODBC_TABLE=folding\r\n"), 1,
                           {"error: the table folding takes 'IpDailyStat check Staff' and 'IpDailyStat check staff' (letter case) for one key",
                            "error: the table folding takes 'IpDailyStat check Gr\xc3\xbcppe' and 'IpDailyStat check Gruppe' (an accent) for one key"}});
            all.push_back({"a latin1 column", db.setup_lines("ODBC_TABLE=latin\r\n"), 1,
                           {"error: the table latin can't store the key 'IpDailyStat check \xd0\x93"}});
            all.push_back({"a MyISAM table", db.setup_lines("ODBC_TABLE=myisam\r\n"), 1,
                           {"error: the table myisam kept rows that were rolled back"}});
        }
        for (const Case& c : all) {
            SCOPED_TRACE(c.what);
            CaseDir dir;
            write_settings(dir, c.setup);
            RunResult r = run_stat_lf(dir.gate(), {"--check"});
            EXPECT_EQ(r.status, c.status) << r.out;
            for (const std::string& line : c.want) {
                bool starts_line = line.rfind("ok: ", 0) == 0 || line.rfind("error: ", 0) == 0;
                EXPECT_NE(r.out.find(starts_line ? "\n" + line : line), std::string::npos) << line << " in\n" << r.out;
            }
            for (const std::string& text : c.absent) EXPECT_EQ(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
            if (c.status == 0) {
                EXPECT_EQ(r.out.find("\nerror: "), std::string::npos) << r.out;
            }
            EXPECT_FALSE(holds_password(r));
        }
        EXPECT_EQ(db.sql("SELECT COUNT(*) FROM ipdailylim_usage"), "0\n") << "the check left a row behind";
        if (maria) {
            EXPECT_EQ(db.sql("SELECT COUNT(*) FROM myisam"), "0\n") << "the probe rows of a MyISAM table go";
        }
        // A connection string on a line past [LIMITS], quoted by a finding:
        // its password is hidden there too.
        CaseDir quoted;
        write_settings(quoted, db.setup_lines("[LIMITS]\r\nODBC=" + db.connection() + "\r\n"));
        RunResult shown = run_stat_lf(quoted.gate(), {"--check"});
        EXPECT_NE(shown.out.find("PWD=***"), std::string::npos) << shown.out;
        EXPECT_FALSE(holds_password(shown)) << shown.out;

        // Beside a gate's transaction that holds a key's row of the day: the
        // tries read no row but their own, so none waits for it and fails.
        db.set_total("10.0.0.7", "5");
        hold_row_lock(db, "10.0.0.7", 3, local_date());
        CaseDir beside;
        write_settings(beside, db.setup_lines());
        RunResult held = run_stat_lf(beside.gate(), {"--check"});
        EXPECT_EQ(held.status, 0) << held.out;
        EXPECT_NE(held.out.find("\nok: the account can delete, as IpDailyStat --prune does"), std::string::npos) << held.out;
        EXPECT_NE(held.out.find("\nok: the table keeps keys apart"), std::string::npos) << held.out;
        db.clear();   // waits for the lock's end

        // What the fallbacks left today, on a set-up that is otherwise clean.
        CaseDir fell_back;
        write_settings(fell_back, db.setup_lines());
        fs::create_directories(fell_back.stats_dir());
        spit(fell_back.stats_dir() / ("store-" + local_date() + ".log"),
             local_date() + " 09:00:00\t10.0.0.7\t1\tlocal\t08001\tno server\r\n" + local_date() +
                 " 09:00:01\t10.0.0.8\t1\tlocal\tHYT00\tthe database did not answer in time\r\n" + local_date() +
                 " 09:00:02\t10.0.0.9\t3\tcounted\tHYT00\tthe commit was sent and not confirmed in time\r\n");
        spit(fell_back.stats(), stats_bytes("5"));
        // and yesterday's, which a look in the morning must not miss
        spit(fell_back.stats_dir() / ("store-" + local_date(1) + ".log"),
             local_date(1) + " 23:00:00\t10.0.0.7\t1\tlocal\t08001\tno server\r\n");
        spit(fell_back.stats_dir() / ("IPS-10.0.0.5-" + local_date(1) + ".ini"), stats_bytes("7"));
        spit(fell_back.stats_dir() / ("IPS-10.0.0.6-" + local_date(1) + ".ini"), stats_bytes("8"));
        // The views say that today's totals of the table are not all there is.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"--days", "3"}}) {
            RunResult view = run_stat_lf(fell_back.gate(), args);
            EXPECT_EQ(view.status, 0);
            EXPECT_NE(view.errors.find("IpDailyStat: warning: 2 requests today found the database unusable and took "
                                       "the fallback (IpDailyStat --check tells why): what this server counted "
                                       "meanwhile is in "),
                      std::string::npos) << view.errors;
        }
        EXPECT_EQ(run_stat_lf(fell_back.gate(), {"--date", local_date(2)}).errors, "") << "a view without today";
        RunResult r = run_stat_lf(fell_back.gate(), {"--check"});
        EXPECT_NE(r.out.find("\nwarning: 1 request yesterday found the database unusable and took the fallback ("),
                  std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nwarning: 2 keys have a total for yesterday in "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nok: FLUSH is off: a power cut may lose the last seconds of counting (of the local "
                             "fallback only: the database keeps its own)\n"),
                  std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nwarning: 2 requests today found the database unusable and took the fallback ("),
                  std::string::npos) << r.out;
        EXPECT_NE(r.out.find("the last: SQLSTATE HYT00, the database did not answer in time\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nwarning: 1 key has a total for today in "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nwarning: 1 request today sent the commit of its add and had no answer in time ("),
                  std::string::npos) << r.out;
        EXPECT_NE(r.out.find("The last: " + local_date() + " 09:00:02, key 10.0.0.9, 3 KiB\n"), std::string::npos) << r.out;
    });
}

// A table made wider by hand, with a key longer than any the gate writes:
// the view shows it cut and marked, and the rest of the day as it is.
TEST(StatStore, AKeyLongerThanTheGateWritesIsShownMarked) {
    for_each_database("a key longer than the gate writes", [](const Database& db) {
        CaseTable wide(db, "wide_keys", std::string(db.engine == "postgresql" ? "usage_key TEXT" : "usage_key VARCHAR(700) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin") +
                                             " NOT NULL, day DATE NOT NULL, kib BIGINT NOT NULL, PRIMARY KEY (usage_key, day)");
        db.put(std::string(600, 'w'), local_date(), 7, "wide_keys");
        db.put("10.0.0.7", local_date(), 5, "wide_keys");
        CaseDir dir;
        write_settings(dir, db.setup_lines("ODBC_TABLE=wide_keys\r\n"));
        RunResult view = run_stat_lf(dir.gate(), {"--csv"});
        EXPECT_EQ(view.status, 0) << view.errors;
        EXPECT_NE(view.out.find(",10.0.0.7,5,"), std::string::npos) << view.out;
        EXPECT_NE(view.out.find(std::string(255, 'w') + "...(cut),7,"), std::string::npos) << view.out;
    });
}

TEST(StatStore, CreateTableMakesItOnce) {
    for_each_database("IpDailyStat --create-table", [](const Database& db) {
        CaseTable made(db, "made_here", "");
        CaseDir dir;
        write_settings(dir, db.setup_lines("ODBC_TABLE=made_here\r\n"));
        if (db.engine == "postgresql") (void)db.sql("GRANT CREATE ON SCHEMA public TO gate");
        else (void)db.sql("GRANT CREATE ON quota.* TO 'gate'@'127.0.0.1'");
        RunResult created = run_stat_lf(dir.gate(), {"--create-table"});
        EXPECT_EQ(created.status, 0) << created.errors;
        EXPECT_EQ(created.out.rfind("created the table made_here (", 0), 0u) << created.out;
        // On MariaDB with its lock table, which orders a window's adds on a cluster.
        bool maria = db.engine != "postgresql";
        EXPECT_EQ(created.out.find("; created its lock table") != std::string::npos, maria) << created.out;
        RunResult again = run_stat_lf(dir.gate(), {"--create-table"});
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out, "the table made_here exists already: left as it is\n");
        if (maria) {   // a table of 1.8 gets its lock table
            (void)db.sql("DROP TABLE made_here_lock");
            RunResult lock = run_stat_lf(dir.gate(), {"--create-table"});
            EXPECT_EQ(lock.out.rfind("the table made_here exists already: left as it is; created its lock table", 0), 0u)
                << lock.out;
        }
        RunResult check = run_stat_lf(dir.gate(), {"--check"});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("ok: the primary key keeps one row per key and day\n"), std::string::npos) << check.out;
        if (maria) {
            EXPECT_NE(check.out.find("writes the key's row of made_here_lock"), std::string::npos) << check.out;
        }
        // The gate counts in it.
        EXPECT_EQ(run_program(dir.gate(), request("1", "10.0.0.7", file_of(dir, 2))).status, 0);
        EXPECT_EQ(db.sql("SELECT kib FROM made_here"), "2\n");
    });
}

// A table that can't be reached ends every view with one line and status 1,
// never with a report of zeros.
// A server that stops answering after the login, and a table locked by
// another session: each command ends within its bound, with one line and
// status 1, never waiting for ever.
TEST(StatStore, AStallEndsTheCommandWithinItsBound) {
    for_each_database("IpDailyStat and a stalled database", [](const Database& db) {
        auto timed = [](const CaseDir& dir, const std::vector<std::string>& args, double* seconds) {
            auto start = std::chrono::steady_clock::now();
            RunResult r = run_stat_lf(dir.gate(), args);
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return r;
        };
        {
            StallProxy proxy(db.port, 0, "SELECT usage_key", 14000);   // the view's answer never comes in time
            CaseDir dir;
            write_settings(dir, db.setup_lines("", proxy.port()));
            double took = 0;
            RunResult r = timed(dir, {"--days", "3"}, &took);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.errors.find("IpDailyStat: the database did not answer within 10 s"), std::string::npos) << r.errors;
            EXPECT_LT(took, 13.0);
        }
        if (db.engine != "mariadb") return;
        std::string command = "'" + env("IPDAILYLIM_DB_SERVER") + "' sql mariadb '" + db.dir.string() +
                              "' 'LOCK TABLES ipdailylim_usage WRITE; SELECT SLEEP(6); UNLOCK TABLES' >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        CaseDir dir;
        write_settings(dir, db.setup_lines());
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--check"}, {"--days", "3"}}) {
            SCOPED_TRACE(args[0]);
            double took = 0;
            RunResult r = timed(dir, args, &took);
            EXPECT_EQ(r.status, 1);
            EXPECT_LT(took, 5.0) << "a table lock is waited for a second";
        }
        std::this_thread::sleep_for(std::chrono::seconds(6));   // the lock goes
    });
}

TEST(StatStore, AStoreThatCantBeReachedIsAnError) {
    for_each_database("IpDailyStat with the database down", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines("", refused_port()));
        fs::create_directories(dir.stats_dir());
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {}, {"--days", "3"}, {"--key", "10.0.0.7"}, {"--reset", "10.0.0.7"}, {"--prune", "3"}, {"--create-table"}}) {
            SCOPED_TRACE(args.empty() ? "today" : args[0]);
            RunResult r = run_stat_lf(dir.gate(), args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.errors.find("IpDailyStat: can't reach the database: SQLSTATE "), std::string::npos) << r.errors;
            EXPECT_FALSE(holds_password(r));
        }
        // The local files stay readable all the same.
        spit(dir.stats(), stats_bytes("5"));
        RunResult local = run_stat_lf(dir.gate(), {"--store", "files", "--csv"});
        EXPECT_EQ(local.status, 0);
        EXPECT_NE(local.out.find(",10.0.0.7,5,"), std::string::npos) << local.out;
    });
}

}  // namespace

namespace {

// The KiB of the statistics files whose names start with `head` ("IPS-",
// or "IPM-" for those a stopped merge left).
long long files_kib(const CaseDir& dir, const std::string& head) {
    long long sum = 0;
    if (!fs::exists(dir.stats_dir())) return 0;
    for (auto& e : fs::directory_iterator(dir.stats_dir())) {
        std::string name = e.path().filename().string();
        if (name.rfind(head, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".ini")
            sum += read_dl_strictly(e.path());
    }
    return sum;
}

long long table_kib(const Database& db) { return std::stoll(db.sql("SELECT COALESCE(SUM(kib), 0) FROM ipdailylim_usage")); }

}  // namespace

// What a server counted alone while the database was away goes into the
// table once, its files with it; a file a stopped merge left is told of and
// never added; a dry run changes nothing.
TEST(StatStore, MergeLocalCarriesTheFallbackTotalsOnce) {
    for_each_database("IpDailyStat --merge-local", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines(), 500);
        fs::create_directories(dir.stats_dir());
        db.put("10.0.0.7", local_date(), 100);
        spit(dir.stats_dir() / ("IPS-10.0.0.7-" + local_date() + ".ini"), stats_bytes("30"));      // a row to add to
        spit(dir.stats_dir() / ("IPS-10.0.0.8-" + local_date(1) + ".ini"), stats_bytes("7"));      // yesterday's, no row
        spit(dir.stats_dir() / ("IPS-%3A%3A1-" + local_date() + ".ini"), stats_bytes("0"));        // nothing to add
        spit(dir.stats_dir() / ("IPM-c-" + local_date() + ".ini"), stats_bytes("9"));              // a stopped merge's
        // A rename stopped between its two steps: one file under both names.
        fs::path both = dir.stats_dir() / ("IPS-10.0.0.5-" + local_date() + ".ini");
        spit(both, stats_bytes("11"));
        fs::create_hard_link(both, dir.stats_dir() / ("IPM-10.0.0.5-" + local_date() + ".ini"));
        RunResult dry = run_stat_lf(dir.gate(), {"--merge-local", "--dry-run"});
        EXPECT_EQ(dry.status, 1) << dry.out << dry.errors;
        EXPECT_NE(dry.out.find("would add 30 KiB of 10.0.0.7 on " + local_date() + " to ipdailylim_usage and remove IPS-10.0.0.7-"),
                  std::string::npos) << dry.out;
        EXPECT_EQ(dry.out.find("IPM-10.0.0.5"), std::string::npos) << "a rename to finish, not a leftover: " << dry.out;
        EXPECT_EQ(table_kib(db), 100);
        EXPECT_EQ(files_kib(dir, "IPS-"), 48);

        RunResult merged = run_stat_lf(dir.gate(), {"--merge-local"});
        EXPECT_EQ(merged.status, 1) << "the stopped merge's file is still there to look at";
        EXPECT_NE(merged.out.find("left by a merge that stopped: IPM-c-" + local_date() + ".ini, 9 KiB of c on " +
                                  local_date() + ": ipdailylim_usage may or may not hold it; look at its row, then remove the file\n"),
                  std::string::npos) << merged.out;
        EXPECT_NE(merged.out.find("added 7 KiB of 10.0.0.8 on " + local_date(1) + " to ipdailylim_usage; removed IPS-10.0.0.8-"),
                  std::string::npos) << merged.out;
        EXPECT_NE(merged.out.find("added 11 KiB of 10.0.0.5 on " + local_date() + " to ipdailylim_usage; removed IPS-10.0.0.5-"),
                  std::string::npos) << merged.out;
        EXPECT_NE(merged.out.find("4 totals (48 KiB) carried into ipdailylim_usage\n"), std::string::npos) << merged.out;
        EXPECT_EQ(db.total("10.0.0.5"), "11") << "the file under both names, added once";
        EXPECT_EQ(files_kib(dir, "IPM-"), 9) << "the stopped merge's alone";
        EXPECT_EQ(db.total("10.0.0.7"), "130");
        EXPECT_EQ(db.total("10.0.0.8", local_date(1)), "7");
        EXPECT_EQ(db.total("c"), "") << "a stopped merge's total is never added";
        EXPECT_EQ(files_kib(dir, "IPS-"), 0);
        EXPECT_FALSE(fs::exists(dir.stats_dir() / ("IPS-%3A%3A1-" + local_date() + ".ini")));

        fs::remove(dir.stats_dir() / ("IPM-c-" + local_date() + ".ini"));
        RunResult again = run_stat_lf(dir.gate(), {"--merge-local"});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(again.out, "0 totals (0 KiB) carried into ipdailylim_usage\n");
        EXPECT_EQ(table_kib(db), 148);
        EXPECT_FALSE(holds_password(merged));

        // Without a table there is nothing to merge into.
        CaseDir files;
        write_settings(files, "", 500);
        RunResult none = run_stat_lf(files.gate(), {"--merge-local"});
        EXPECT_EQ(none.status, 1);
        EXPECT_NE(none.errors.find("--merge-local carries this server's fallback totals into the farm's table"),
                  std::string::npos) << none.errors;
    });
}

// A merge killed inside its rename leaves the day's file under both names.
// A gate that then counts locally drops the merge's name before it counts,
// so the next merge carries the file once, this run's KiB with it: the
// table ends with what was downloaded, never the old KiB twice.
TEST(StatStore, AFileUnderBothNamesIsCountedOnceAfterALocalCount) {
    for_each_database("a file under both names, then a local count", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines("", refused_port()), 500);   // the database unreachable
        fs::create_directories(dir.stats_dir());
        fs::path stats = dir.stats("10.0.0.7"), merging = dir.stats_dir() / ("IPM-10.0.0.7-" + local_date() + ".ini");
        spit(stats, stats_bytes("60"));
        fs::create_hard_link(stats, merging);
        ASSERT_EQ(run_program(dir.gate(), request("1", "10.0.0.7", file_of(dir, 60))).status, 0);
        EXPECT_FALSE(fs::exists(dir.reply("1")));
        EXPECT_EQ(read_dl_strictly(stats), 120) << "counted locally";
        EXPECT_FALSE(fs::exists(merging)) << "the merge's name dropped before the count";

        write_settings(dir, db.setup_lines(), 500);   // the database back
        for (int merge = 0; merge < 2; ++merge) {
            RunResult merged = run_stat_lf(dir.gate(), {"--merge-local"});
            EXPECT_EQ(merged.status, 0) << merged.out;
        }
        EXPECT_EQ(db.total("10.0.0.7"), "120") << "each downloaded KiB once";
        EXPECT_EQ(files_kib(dir, "IPS-") + files_kib(dir, "IPM-"), 0);
    });
}

// A merge killed at any point, again and again: the table never holds a
// total twice, and whatever the table lacks is in a file (the statistics
// file itself, or the one a stopped merge left, which is reported).
TEST(StatStore, MergeStoppedAnywhereNeverAddsTwice) {
    for_each_database("IpDailyStat --merge-local killed", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines(), 500);
        fs::create_directories(dir.stats_dir());
        long long original = 0;
        for (int i = 0; i < 24; ++i) {
            std::string key = "10.0.1." + std::to_string(i), day = local_date(i % 3);
            if (i % 2) {
                db.put(key, day, 1000);
                original += 1000;
            }
            spit(dir.stats_dir() / ("IPS-" + key + "-" + day + ".ini"), stats_bytes(std::to_string(10 + i)));
            original += 10 + i;
        }
        unsigned seed = static_cast<unsigned>(time(nullptr));
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> delay_us(0, under_wine() ? 150000 : 40000);
        int rounds = 0;
        for (; rounds < 30 && files_kib(dir, "IPS-") > 0; ++rounds) {
            pid_t pid = start_program(dir.gate(), {"--merge-local"}, -1, stat_program());
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
            kill(pid, SIGKILL);
            (void)wait_program(pid);
            long long in_table = table_kib(db), local = files_kib(dir, "IPS-"), left = files_kib(dir, "IPM-");
            ASSERT_LE(in_table + local, original) << "a total added twice (round " << rounds << ", seed " << seed << ")";
            ASSERT_GE(in_table + local + left, original) << "a total lost with no file to show (seed " << seed << ")";
        }
        RunResult last = run_stat_lf(dir.gate(), {"--merge-local"});
        long long in_table = table_kib(db), local = files_kib(dir, "IPS-"), left = files_kib(dir, "IPM-");
        // Every statistics file is carried over, those a kill left under both
        // names too; what the table may hold is in the reported leftovers.
        EXPECT_EQ(local, 0) << last.out;
        EXPECT_LE(in_table + local, original);
        EXPECT_GE(in_table + local + left, original);
        EXPECT_EQ(last.status, left > 0 ? 1 : 0) << last.out;
        printf("%d merges killed, %lld KiB left in files a stopped merge left (seed %u)\n", rounds, left, seed);
    });
}

// Merges beside the gates of a key that count locally (another session
// holds its row, so every run waits out its bound and falls back), then
// count in the table again: each allowed KiB is in the table or in a file,
// once, and what a merge could not add back stays in the file it left.
TEST(StatStore, MergeBesideGatesThatCountLocally) {
    for_each_database("IpDailyStat --merge-local beside the gates", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines(), 1000000);
        db.put("10.0.0.7", local_date(), 100);
        hold_row_lock(db, "10.0.0.7", 6);
        std::atomic<bool> stop{false};
        long long allowed = 0;
        std::thread gates([&] {
            for (int i = 0; !stop; ++i) {
                std::string id = std::to_string(i);
                if (run_program(dir.gate(), request(id, "10.0.0.7", file_of(dir, 1 + i % 3))).status != 0) continue;
                if (!fs::exists(dir.reply(id))) allowed += 1 + i % 3;
            }
        });
        int merges = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        for (; std::chrono::steady_clock::now() < end; ++merges) (void)run_stat_lf(dir.gate(), {"--merge-local"});
        stop = true;
        gates.join();
        RunResult last = run_stat_lf(dir.gate(), {"--merge-local"});
        long long in_table = table_kib(db), local = files_kib(dir, "IPS-"), left = files_kib(dir, "IPM-");
        EXPECT_EQ(in_table + local + left, 100 + allowed) << last.out;
        // A file left by a merge whose add failed holds the name that the
        // key's new statistics file would be renamed to: that one waits too.
        if (left == 0) {
            EXPECT_EQ(local, 0) << "the last merge carries every statistics file: " << last.out;
        }
        EXPECT_EQ(last.status, left > 0 ? 1 : 0) << last.out;
        size_t fell_back = store_log(dir).size();
        EXPECT_GT(fell_back, 0u) << "the gates counted locally while the row was held";
        printf("%d merges, %lld KiB allowed, %zu runs fell back, %lld KiB left in files (%s)\n", merges, allowed,
               fell_back, left, db.engine.c_str());
    });
}

// Where the table keeps refusals, every server's views show the farm's:
// a refusal on one server is in the views of another, a key refused on its
// first request with them. A table of 1.7 keeps none: each server's own
// log, and the views say so.
TEST(StatStore, RefusalsAreTheFarmsWhereTheTableKeepsThem) {
    for_each_database("the farm's refusals", [](const Database& db) {
        CaseDir first, second;
        write_settings(first, db.setup_lines("LOG_REFUSALS=1\r\n"), 3);
        write_settings(second, db.setup_lines("LOG_REFUSALS=1\r\n"), 3);
        ASSERT_EQ(run_program(first.gate(), request("1", "10.0.0.7", file_of(first, 2))).status, 0);
        ASSERT_EQ(run_program(first.gate(), request("2", "10.0.0.7", file_of(first, 2), "i")).status, 0);
        ASSERT_EQ(run_program(second.gate(), request("3", "10.0.0.9", file_of(second, 5))).status, 0);
        EXPECT_FALSE(fs::exists(first.reply("1")));
        EXPECT_EQ(slurp(first.reply("2")), kPerIp) << "the reply as ever";
        EXPECT_EQ(slurp(second.reply("3")), kPerIp);
        EXPECT_EQ(db.sql("SELECT usage_key, kib, refused FROM ipdailylim_usage ORDER BY usage_key"),
                  "10.0.0.7\t2\t1\n10.0.0.9\t0\t-1\n") << "a row only a refusal made counts below 0";
        RunResult keys = run_stat_lf(second.gate(), {"--csv"});
        EXPECT_EQ(keys.out, "date,key,kib,mib,percent,near_limit,limit_kib,refused,refused_by,left_kib\n" + local_date() +
                                ",10.0.0.7,2,0.00,66.6,no,3,1,,1\n" + local_date() + ",10.0.0.9,0,0.00,0.0,no,3,1,day,3\n")
            << "the first server's refusal, in the second's view; its kind where this server's own log names it";
        RunResult days = run_stat_lf(second.gate(), {"--days", "1", "--csv"});
        EXPECT_EQ(days.out, "date,keys,total_kib,keys_at_limit,refused\n" + local_date() + ",1,2,0,2\n")
            << "a key refused on its first request is no key with a total, as over the files";
        // The second refusal of that key still names no group: it has no total.
        ASSERT_EQ(run_program(first.gate(), request("5", "10.0.0.9", file_of(first, 5))).status, 0);
        EXPECT_EQ(slurp(first.reply("5")), kPerIp);
        EXPECT_EQ(db.counted("10.0.0.9"), "");
        // It has no total to reset, as over the files; a key that got KiB
        // after its first refusal is reset to a total of 0, its refusals kept.
        EXPECT_EQ(run_stat_lf(second.gate(), {"--reset", "10.0.0.9"}).out, "nothing to reset: 10.0.0.9 has no total today\n");
        EXPECT_EQ(db.sql("SELECT kib, refused FROM ipdailylim_usage WHERE usage_key = '10.0.0.9'"), "0\t-2\n");
        ASSERT_EQ(run_program(first.gate(), request("6", "10.0.0.6", file_of(first, 5))).status, 0);
        ASSERT_EQ(run_program(first.gate(), request("7", "10.0.0.6", file_of(first, 1))).status, 0);
        EXPECT_EQ(db.sql("SELECT kib, refused FROM ipdailylim_usage WHERE usage_key = '10.0.0.6'"), "1\t-1\n");
        EXPECT_EQ(run_stat_lf(second.gate(), {"--reset", "10.0.0.6"}).out, "reset 10.0.0.6: 1 KiB today -> 0\n");
        EXPECT_EQ(db.sql("SELECT kib, refused FROM ipdailylim_usage WHERE usage_key = '10.0.0.6'"), "0\t1\n");
        ASSERT_EQ(run_program(first.gate(), request("8", "10.0.0.6", file_of(first, 5))).status, 0);
        EXPECT_NE(slurp(first.reply("8")), kPerIp) << "a key with a total of the day gets the group's text";
        EXPECT_EQ(run_stat_lf(second.gate(), {}).out.find("refusals: this server's log alone"), std::string::npos);

        TableOf17 old_table(db);
        db.clear();
        ASSERT_EQ(run_program(first.gate(), request("4", "10.0.0.8", file_of(first, 5))).status, 0);
        EXPECT_EQ(slurp(first.reply("4")), kPerIp) << "a table without the column refuses all the same";
        RunResult own = run_stat_lf(second.gate(), {});
        EXPECT_NE(own.out.find("; refusals: this server's log alone (the table has no column refused)\n"),
                  std::string::npos) << own.out;
    });
}

namespace {

// Where a case keeps its totals: the statistics files, or a table.
struct TotalsPlace {
    const char* name;
    const Database* db;   // null: the files
    void put(const CaseDir& dir, const std::string& key, const std::string& day, long long kib) const {
        if (db) return db->put(key, day, kib);
        fs::create_directories(dir.stats_dir());
        spit(dir.stats_dir() / ("IPS-" + key + "-" + day + ".ini"), stats_bytes(std::to_string(kib)));
    }
    std::string total(const CaseDir& dir, const std::string& key, const std::string& day) const {
        if (db) return db->total(key, day);
        fs::path file = dir.stats_dir() / ("IPS-" + key + "-" + day + ".ini");
        return fs::exists(file) ? std::to_string(read_dl_strictly(file)) : "";
    }
};

// Days ago of a day of the current window other than today: yesterday,
// unless today is the window's first day, then tomorrow (a later day of
// the window counts too).
int other_day_of(const char* window) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    bool first = std::string(window) == "week" ? local.tm_wday == 1 : local.tm_mday == 1;
    return first ? -1 : 1;
}

// A key refused by its week (or month): the views name the limit and what
// is left; a reset of today says that the window still refuses, and the
// window's reset frees it, on a dry run first.
void window_reset_case(const TotalsPlace& place, const char* window) {
    SCOPED_TRACE(std::string(place.name) + ", " + window);
    CaseDir dir;
    bool week = std::string(window) == "week";
    write_settings(dir, (place.db ? place.db->setup_lines() : std::string()) + (week ? "WEEKLY_KB=150" : "MONTHLY_KB=150") +
                            "\r\nLOG_REFUSALS=1\r\n", 100);
    if (place.db) place.db->clear();
    const std::string key = "10.0.0.7", today = local_date(), other = local_date(other_day_of(window));
    place.put(dir, key, other, 100);
    auto gate = [&](size_t kib) {
        fs::remove(dir.reply("q"));
        EXPECT_EQ(run_program(dir.gate(), request("q", key, file_of(dir, kib), "i")).status, 0);
        return fs::exists(dir.reply("q")) ? slurp(dir.reply("q")) : std::string();
    };
    const std::string refused = std::string("0\n") + (week ? "Weekly" : "Monthly") + " download limit per IP exceeded!\n";
    EXPECT_EQ(gate(30), "") << "130 KiB of the window's 150";
    EXPECT_EQ(gate(30), refused) << "160 would pass the window's 150, though the day has room";
    std::string log = slurp(dir.stats_dir() / ("refused-" + today + ".log"));
    EXPECT_NE(log.find(week ? "\tper-ip-weekly\t" : "\tper-ip-monthly\t"), std::string::npos) << log;

    // The key's line: its window's KiB, the limit that refused it, and the
    // 20 KiB the window has left, less than the day's 70. (The views sum a
    // window up to the day shown: on its first day, the later day's KiB that
    // the gate counts are not in them.)
    if (other_day_of(window) > 0) {
        RunResult history = run_stat_lf(dir.gate(), {"--key", key, "--days", "1"});
        EXPECT_EQ(history.status, 0) << history.errors;
        EXPECT_NE(history.out.find(std::string(week ? "WEEK" : "MONTH") + " KIB"), std::string::npos) << history.out;
        EXPECT_NE(history.out.find(today + "            30        0.03     30.0           130     86.6        1  " + window +
                                   "            20\n"),
                  std::string::npos) << history.out;
        RunResult csv = run_stat_lf(dir.gate(), {"--csv"});
        EXPECT_NE(csv.out.find("," + key + ",30,0.03,30.0,no,100,1,130,86.6,150," + window + ",20\n"), std::string::npos)
            << csv.out;
    }

    RunResult today_only = run_stat_lf(dir.gate(), {"--reset", key});
    EXPECT_EQ(today_only.status, 0) << today_only.errors;
    EXPECT_EQ(today_only.out, "reset " + key + ": 30 KiB today -> 0\nthe " + window + " still holds 100 KiB of " + key +
                                  "'s " + (week ? "weekly" : "monthly") + " limit of 150 KiB: it refuses what passes 50 KiB, "
                                  "though the day allows 100 (IpDailyStat --reset " + key + " --" + window + " frees it)\n");
    EXPECT_EQ(gate(60), refused) << "the window still refuses";

    RunResult dry = run_stat_lf(dir.gate(), {"--reset", key, "--" + std::string(window), "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.errors;
    EXPECT_EQ(dry.out, "would reset " + key + ": 100 KiB this " + window + " (2 days) -> 0\n");
    EXPECT_EQ(place.total(dir, key, other), "100") << "a dry run changes nothing";
    RunResult done = run_stat_lf(dir.gate(), {"--reset", key, "--" + std::string(window)});
    EXPECT_EQ(done.out, "reset " + key + ": 100 KiB this " + window + " (2 days) -> 0\n") << done.errors;
    EXPECT_EQ(place.total(dir, key, other), "0");
    EXPECT_EQ(place.total(dir, key, today), "0");
    EXPECT_EQ(gate(60), "") << "the window freed";
    EXPECT_EQ(place.total(dir, key, today), "60");
    EXPECT_EQ(run_stat_lf(dir.gate(), {"--reset", "nobody", "--" + std::string(window)}).out,
              "nothing to reset: nobody has no total this " + std::string(window) + "\n");
}

}  // namespace

TEST(StatStore, AResetFreesTheWindowThatRefuses) {
    for (const char* window : {"week", "month"}) window_reset_case({"the files", nullptr}, window);
    for_each_database("--reset KEY --week and --month over the table", [](const Database& db) {
        for (const char* window : {"week", "month"}) window_reset_case({"the table", &db}, window);
    });
}

// An outage, the fallback's totals, and the merge that carries them: the
// views and --check warn while the totals are only here, and once the
// merge has carried them they say so, with no warning.
TEST(StatStore, AfterAMergeTheViewsWarnNoMore) {
    for_each_database("the views after --merge-local", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines("", free_loopback_port()), 500);   // nothing listens there
        ASSERT_EQ(run_program(dir.gate(), request("1", "10.0.0.7", file_of(dir, 40), "i")).status, 0);
        ASSERT_TRUE(fs::exists(dir.stats())) << "the fallback counted here";
        write_settings(dir, db.setup_lines(), 500);
        RunResult before = run_stat_lf(dir.gate(), {});
        EXPECT_NE(before.errors.find("IpDailyStat: warning: 1 request today found the database unusable"),
                  std::string::npos) << before.errors;
        RunResult merged = run_stat_lf(dir.gate(), {"--merge-local"});
        ASSERT_EQ(merged.status, 0) << merged.out << merged.errors;
        EXPECT_EQ(db.total("10.0.0.7"), "40");
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"--days", "3"}, {"--key", "10.0.0.7"}}) {
            RunResult view = run_stat_lf(dir.gate(), args);
            EXPECT_EQ(view.status, 0);
            EXPECT_EQ(view.errors.find("warning"), std::string::npos) << view.errors;
            EXPECT_EQ(view.errors.rfind("IpDailyStat: today's fallback totals were merged into ipdailylim_usage at " +
                                            local_date() + " ", 0),
                      0u) << view.errors;
            EXPECT_NE(view.errors.find(" (40 KiB): this view holds them\n"), std::string::npos) << view.errors;
        }
        RunResult check = run_stat_lf(dir.gate(), {"--check"});
        EXPECT_EQ(check.out.find("warning: 1 request today"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("\nok: 1 request today found the database unusable and took the fallback ("),
                  std::string::npos) << check.out;
        EXPECT_NE(check.out.find("merged into the table by IpDailyStat --merge-local, last at " + local_date()),
                  std::string::npos) << check.out;

        // A fallback after the merge counts here anew: the warning is back.
        write_settings(dir, db.setup_lines("", free_loopback_port()), 500);
        ASSERT_EQ(run_program(dir.gate(), request("2", "10.0.0.8", file_of(dir, 5), "i")).status, 0);
        write_settings(dir, db.setup_lines(), 500);
        RunResult again = run_stat_lf(dir.gate(), {});
        EXPECT_NE(again.errors.find("IpDailyStat: warning: 2 requests today found the database unusable"),
                  std::string::npos) << again.errors;
    });
}

namespace {

using namespace e2e;

// Refusals that the local files made while the database was down reach the
// farm's count with the merge, each once, beside the totals it carries.
TEST(StatStore, TheMergeCarriesTheOutagesRefusals) {
    for_each_database("the outage's refusals and --merge-local", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines("LOG_REFUSALS=1\r\n", free_loopback_port()), 10);   // nothing listens there
        const struct { const char* id; const char* key; size_t kib; bool allowed; } runs[] = {
            {"1", "o-1", 8, true}, {"2", "o-1", 5, false}, {"3", "o-1", 3, false}, {"4", "o-2", 20, false}};
        for (const auto& r : runs) {
            ASSERT_EQ(run_program(dir.gate(), request(r.id, r.key, file_of(dir, r.kib))).status, 0);
            EXPECT_EQ(!fs::exists(dir.reply(r.id)), r.allowed) << r.id;
        }
        std::vector<std::string> log = store_log(dir);
        ASSERT_EQ(log.size(), 4u);
        EXPECT_NE(log[1].find("\to-1\t5\tlocal-refused\t"), std::string::npos) << log[1];
        write_settings(dir, db.setup_lines("LOG_REFUSALS=1\r\n"), 10);
        // The metrics' count of what is yet to merge, before and after.
        fs::path prom = dir.files() / "ipdailylim.prom";
        auto unmerged = [&] {
            EXPECT_EQ(run_stat_lf(dir.gate(), {"--metrics", host_path(prom)}).status, 0);
            std::string text = slurp(prom);
            size_t at = text.find("\nipdailylim_store_fallbacks_unmerged ");
            return at == std::string::npos ? std::string("(none)") : text.substr(at + 37, text.find('\n', at + 1) - at - 37);
        };
        EXPECT_EQ(unmerged(), "4");
        RunResult dry = run_stat_lf(dir.gate(), {"--merge-local", "--dry-run"});
        EXPECT_NE(dry.out.find("would add 2 refusals of o-1 on " + local_date() + " to ipdailylim_usage\n"),
                  std::string::npos) << dry.out;
        RunResult merged = run_stat_lf(dir.gate(), {"--merge-local"});
        ASSERT_EQ(merged.status, 0) << merged.out << merged.errors;
        EXPECT_NE(merged.out.find("added 1 refusal of o-2 on " + local_date() + " to ipdailylim_usage\n"),
                  std::string::npos) << merged.out;
        EXPECT_EQ(db.sql("SELECT usage_key, kib, refused FROM ipdailylim_usage WHERE usage_key LIKE 'o-%' ORDER BY usage_key"),
                  "o-1\t8\t2\no-2\t0\t-1\n") << "a row of refusals alone is no total";
        EXPECT_EQ(unmerged(), "0") << "the merge answered them";
        RunResult again = run_stat_lf(dir.gate(), {"--merge-local"});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(again.out.find("refusal"), std::string::npos) << "carried once: " << again.out;
        EXPECT_EQ(db.sql("SELECT refused FROM ipdailylim_usage WHERE usage_key = 'o-1'"), "2\n");
        // The views' REFUSED is the farm's count, the outage's in it.
        RunResult view = run_stat_lf(dir.gate(), {"--csv"});
        for (const auto& want : {std::make_pair("o-1", "2"), std::make_pair("o-2", "1")}) {
            size_t at = view.out.find(local_date() + "," + want.first + ",");
            ASSERT_NE(at, std::string::npos) << view.out;
            std::string line = view.out.substr(at, view.out.find('\n', at) - at), field;
            std::vector<std::string> fields;
            for (std::istringstream in(line); std::getline(in, field, ',');) fields.push_back(field);
            ASSERT_GT(fields.size(), 7u) << line;
            EXPECT_EQ(fields[7], want.second) << line;
        }
    });
}

}  // namespace
