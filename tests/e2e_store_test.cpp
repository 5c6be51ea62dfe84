// The day's totals in a database shared by several servers: one exact quota
// across them, bounded runs and the fallbacks when the database can't be
// used, and keys that try to be SQL. Each case runs against every database
// the tests could start, natively and with the .exe under Wine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e_support.h"

namespace {

using namespace e2e;

// Every byte of the case's folders but the settings file (where the
// administrator put it), for a secret that must not be there.
bool holds_anywhere(const CaseDir& dir, const std::string& secret) {
    for (auto& e : fs::recursive_directory_iterator(dir.gate().parent_path()))
        if (e.is_regular_file() && e.path() != dir.settings() && slurp(e.path()).find(secret) != std::string::npos)
            return true;
    return false;
}

// The lines of the day's store log.
std::vector<std::string> store_log(const CaseDir& dir) {
    std::string text = slurp(dir.stats_dir() / ("store-" + local_date() + ".log"));
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Two servers, each with its own folder and settings naming one database:
// 48 overlapping downloads of 1 KiB against a limit of 30 let exactly 30
// through, and every other one is refused with the group's text.
TEST(Store, TwoServersOneQuota) {
    for_each_database("two servers, one quota", [](const Database& db) {
        CaseDir first, second;
        write_settings(first, db.setup_lines());
        write_settings(second, db.setup_lines());
        std::vector<pid_t> pids;
        for (int i = 0; i < 48; ++i) {
            const CaseDir& server = i % 2 ? second : first;
            pids.push_back(start_program(server.gate(), request("r" + std::to_string(i), "10.0.0.7", file_of(server, 1)), -1));
        }
        for (pid_t pid : pids) EXPECT_EQ(wait_program(pid), 0);
        int refused = 0;
        for (int i = 0; i < 48; ++i) {
            fs::path reply = (i % 2 ? second : first).reply("r" + std::to_string(i));
            if (!fs::exists(reply)) continue;
            ++refused;
            EXPECT_EQ(slurp(reply), kGroup) << reply;
        }
        EXPECT_EQ(refused, 18);
        EXPECT_EQ(db.total("10.0.0.7"), "30");
        EXPECT_FALSE(fs::exists(first.stats())) << "nothing counted locally";
        EXPECT_FALSE(fs::exists(second.stats()));
        EXPECT_TRUE(store_log(first).empty() && store_log(second).empty()) << "no run fell back";
    });
}


// Another session holds the key's row locked for a few seconds, as an open
// transaction of another program would.
void hold_row_lock(const Database& db, const std::string& key, int seconds) {
    std::string sleep = db.engine == "postgresql" ? "SELECT pg_sleep(" + std::to_string(seconds) + ")"
                                                  : "SELECT SLEEP(" + std::to_string(seconds) + ")";
    std::string sql = "BEGIN; SELECT kib FROM ipdailylim_usage WHERE usage_key = '" + key + "' FOR UPDATE; " + sleep +
                      "; COMMIT;";
    std::string command = "'" + env("IPDAILYLIM_DB_SERVER") + "' sql " + db.engine + " '" + db.dir.string() + "' \"" +
                          sql + "\" >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));   // the lock is taken
}

double seconds_of(const CaseDir& dir, const std::vector<std::string>& args) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_program(dir.gate(), args).status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whatever the database does, a run ends within 3 s, takes the fallback the
// settings name and puts the failure on record; once the database answers
// again, the next run counts there.
TEST(Store, OutagesEndInTimeAndTakeTheirFallback) {
    for_each_database("outages", [](const Database& db) {
        SilentPort silent;
        struct Outage {
            const char* name;
            int port;          // 0: the database's own
            bool lock_row;
        };
        const Outage outages[] = {{"database down", refused_port(), false},
                                  {"a port that never answers", silent.port(), false},
                                  {"a row locked by another session", 0, true}};
        for (const Outage& o : outages) {
            for (const char* fallback : {"local", "refuse", "allow"}) {
                SCOPED_TRACE(std::string(o.name) + ", STORE_FALLBACK=" + fallback);
                CaseDir dir;
                write_settings(dir, db.setup_lines("STORE_FALLBACK=" + std::string(fallback) + "\r\n", o.port));
                db.set_total("10.0.0.7", "5");
                if (o.lock_row) hold_row_lock(db, "10.0.0.7", 4);
                double took = seconds_of(dir, request("1", "10.0.0.7", file_of(dir, 2)));
                EXPECT_LT(took, 3.0) << "the run's bound";
                std::string f = fallback;
                EXPECT_EQ(fs::exists(dir.reply("1")), f == "refuse");
                if (f == "refuse") {
                    EXPECT_EQ(slurp(dir.reply("1")), kPerIp);
                }
                if (f == "local") {
                    EXPECT_EQ(slurp(dir.stats("10.0.0.7")), stats_bytes("2")) << "counted here, as without a database";
                } else {
                    EXPECT_FALSE(fs::exists(dir.stats("10.0.0.7")));
                }
                std::vector<std::string> log = store_log(dir);
                ASSERT_EQ(log.size(), 1u);
                EXPECT_NE(log[0].find("\t10.0.0.7\t2\t" + f + "\t"), std::string::npos) << log[0];
                EXPECT_EQ(log[0].rfind(local_date() + " ", 0), 0u) << log[0];
                if (o.lock_row) std::this_thread::sleep_for(std::chrono::seconds(4));   // the lock goes
                EXPECT_EQ(db.total("10.0.0.7"), "5") << "nothing added in the database";
                // The database answers again: the next run counts there.
                write_settings(dir, db.setup_lines("STORE_FALLBACK=" + f + "\r\n"));
                EXPECT_LT(seconds_of(dir, request("1", "10.0.0.7", file_of(dir, 2))), 3.0);
                EXPECT_EQ(db.total("10.0.0.7"), "7");
                EXPECT_EQ(store_log(dir).size(), 1u);
                EXPECT_FALSE(holds_anywhere(dir, kDbPassword)) << "no password on record";
            }
        }
    });
}

// Settings that name no usable store: each run falls back, says why in the
// store's log, and the database is never touched.
TEST(Store, StoresThatCantBeUsedFallBack) {
    for_each_database("unusable stores", [](const Database& db) {
        struct Unusable {
            const char* name;
            std::string lines;
            const char* sqlstate;   // how the log line's SQLSTATE starts ("": any)
        };
        const std::vector<Unusable> cases = {
            {"an unknown DSN", "STORE=odbc\r\nODBC=DSN=no-such-source\r\n", "IM"},
            {"an unknown driver", "STORE=odbc\r\nODBC=DRIVER={No Such Driver};SERVER=127.0.0.1\r\n", ""},   // as the manager has it
            {"no connection string", "STORE=odbc\r\n", "-"},
            {"a missing table", db.setup_lines("ODBC_TABLE=no_such_table\r\n"), "42"},
            {"a table that is not a name", db.setup_lines("ODBC_TABLE=ipdailylim_usage; DELETE FROM ipdailylim_usage\r\n"), "-"},
        };
        for (const Unusable& c : cases) {
            SCOPED_TRACE(c.name);
            CaseDir dir;
            write_settings(dir, c.lines);
            db.set_total("10.0.0.7", "5");
            ASSERT_EQ(run_program(dir.gate(), request("1", "10.0.0.7", file_of(dir, 2))).status, 0);
            EXPECT_EQ(slurp(dir.stats("10.0.0.7")), stats_bytes("2")) << "counted locally";
            std::vector<std::string> log = store_log(dir);
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find("\tlocal\t" + std::string(c.sqlstate)), std::string::npos) << log[0];
            EXPECT_EQ(db.total("10.0.0.7"), "5");
            // The check tells the administrator, with no password in it.
            RunResult check = run_program(dir.gate(), {"--check"}, env("IPDAILYLIM_STAT"));
            EXPECT_NE(check.out.find("\nwarning: 1 request today found the database unusable and took the fallback ("),
                      std::string::npos) << check.out;
            EXPECT_NE(check.out.find("\nwarning: 1 key has a total for today in "), std::string::npos) << check.out;
            EXPECT_EQ(check.out.find(kDbPassword), std::string::npos) << check.out;
        }
    });
}

// Keys that try to be SQL, quotes, other scripts and the longest key are
// stored as given, and nothing else in the database changes; the password
// is nowhere.
TEST(Store, HostileKeysAreValuesNeverSql) {
    for_each_database("hostile keys", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines("LOG_REFUSALS=1\r\n"), 3);
        db.set_total("bystander", "1");
        const std::vector<std::string> keys = {"'; DROP TABLE ipdailylim_usage; --", "O'Brien \"quoted\" \\ back",
                                               "\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0", std::string(255, 'k'),
                                               "a%3Ab", "10.0.0.7' OR '1'='1"};
        for (const std::string& key : keys) {
            SCOPED_TRACE(key);
            ASSERT_EQ(run_program(dir.gate(), request("1", key, file_of(dir, 2))).status, 0);
            ASSERT_EQ(run_program(dir.gate(), request("1", key, file_of(dir, 2))).status, 0);
            EXPECT_EQ(slurp(dir.reply("1")), kGroup) << "2 + 2 is past 3";
            EXPECT_EQ(db.total(key), "2");
        }
        std::string rows = db.sql("SELECT COUNT(*) FROM ipdailylim_usage");
        EXPECT_EQ(rows, std::to_string(keys.size() + 1) + "\n");
        EXPECT_EQ(db.total("bystander"), "1");
        EXPECT_TRUE(store_log(dir).empty()) << "no key made the store fail";
        std::string refusals = slurp(dir.stats_dir() / ("refused-" + local_date() + ".log"));
        EXPECT_NE(refusals.find("\t2\t2\t3\tgroup\t"), std::string::npos) << "the day's total, from the table";
        EXPECT_FALSE(holds_anywhere(dir, kDbPassword));
    });
}

}  // namespace
