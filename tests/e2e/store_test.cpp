// The day's totals in a database shared by several servers: one exact quota
// across them, bounded runs and the fallbacks when the database can't be
// used, and keys that try to be SQL. Each case runs against every database
// the tests could start, natively and with the .exe under Wine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <functional>
#include <thread>

#include "harness/e2e_support.h"
#include "store/odbc/key_form.h"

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

// Two servers, each with its own folder and settings naming one database:
// 48 overlapping downloads of 1 KiB against a limit of 30 let exactly 30
// through, and every other one is refused with the group's text.
TEST(Store, TwoServersOneQuota) {
    for_each_database("two servers, one quota", [](const Database& db) {
        CaseDir first, second;
        write_settings(first, db.setup_lines());
        write_settings(second, db.setup_lines());
        std::vector<fs::path> refused = overlapping_downloads(first, second, 48);
        for (const fs::path& reply : refused) EXPECT_EQ(slurp(reply), kGroup) << reply;
        EXPECT_EQ(refused.size(), 18u);
        EXPECT_EQ(db.total("10.0.0.7"), "30");
        EXPECT_FALSE(fs::exists(first.stats())) << "nothing counted locally";
        EXPECT_FALSE(fs::exists(second.stats()));
        EXPECT_TRUE(store_log(first).empty() && store_log(second).empty()) << "no run fell back";
    });
}

// Many adds at once on one key's row, at the server's own isolation: each
// waits for the row's lock in turn, so none is broken as a deadlock, none
// falls back, and each KiB is counted once.
TEST(Store, AddsOnOneRowWaitInTurn) {
    for_each_database("adds on one row", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines(), 1000);
        db.set_total("10.0.0.7", "5");
        auto deadlocks = [&db] {   // those the server broke, where it counts them
            return db.engine == "postgresql" ? std::string()
                                             : db.sql("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                                      "WHERE VARIABLE_NAME = 'INNODB_DEADLOCKS'");
        };
        std::string before = deadlocks();
        std::vector<pid_t> pids;
        for (int i = 0; i < 40; ++i)
            pids.push_back(start_program(dir.gate(), request("r" + std::to_string(i), "10.0.0.7", file_of(dir, 1)), -1));
        for (pid_t pid : pids) EXPECT_EQ(wait_program(pid), 0);
        EXPECT_EQ(db.total("10.0.0.7"), "45");
        EXPECT_EQ(deadlocks(), before);
        EXPECT_TRUE(store_log(dir).empty()) << "no run fell back";
        EXPECT_FALSE(fs::exists(dir.stats())) << "nothing counted locally";
    });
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
                write_settings(dir, db.setup_lines("STORE_FALLBACK=" + std::string(fallback) + "\r\nLOG_REFUSALS=1\r\n", o.port));
                db.set_total("10.0.0.7", "5");
                if (o.lock_row) hold_row_lock(db, "10.0.0.7", 4);
                double took = seconds_of(dir, request("1", "10.0.0.7", file_of(dir, 2)));
                EXPECT_LT(took, 3.0) << "the run's bound";
                std::string f = fallback;
                EXPECT_EQ(fs::exists(dir.reply("1")), f == "refuse");
                if (f == "refuse") {
                    EXPECT_EQ(slurp(dir.reply("1")), kPerIp);
                    // on record as the fallback's, with no total: never a quota's refusal at 0
                    std::string refused = slurp(dir.stats_dir() / ("refused-" + local_date() + ".log"));
                    EXPECT_NE(refused.find("\t10.0.0.7\t2\t-\t30\tfallback-refuse\t"), std::string::npos) << refused;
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

// What a stall does to the database for a while: set up, and undone.
struct Stall {
    const char* name;
    enum Kind { proxy_hold, proxy_latency, slow_trigger, commit_waits } kind;
    // What the runs must have done once the stall has ended: taken their
    // fallback with nothing in the table; left the add at once (check and
    // commit in one) unanswered, so the fallback decided; or either.
    enum Outcome { fell_back, undecided, either } outcome;
    const char* engine;   // "" for both
};

void start_stall(const Database& db, Stall::Kind kind) {
    bool pg = db.engine == "postgresql";
    if (kind == Stall::slow_trigger && pg)
        (void)db.sql("CREATE FUNCTION ipdl_slow() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(3); RETURN NEW; END $$ "
                     "LANGUAGE plpgsql; CREATE TRIGGER ipdl_slow BEFORE UPDATE ON ipdailylim_usage FOR EACH ROW "
                     "EXECUTE FUNCTION ipdl_slow()");
    if (kind == Stall::slow_trigger && !pg)
        (void)db.sql("CREATE TRIGGER ipdl_slow BEFORE UPDATE ON ipdailylim_usage FOR EACH ROW SET @ipdl = SLEEP(3)");
    if (kind == Stall::commit_waits) {   // a standby that never answers: every commit waits for it
        (void)db.sql("ALTER SYSTEM SET synchronous_standby_names = 'nobody'");
        (void)db.sql("SELECT pg_reload_conf()");
    }
}

void end_stall(const Database& db, Stall::Kind kind) {
    bool pg = db.engine == "postgresql";
    if (kind == Stall::slow_trigger)
        (void)db.sql(pg ? "DROP TRIGGER ipdl_slow ON ipdailylim_usage; DROP FUNCTION ipdl_slow()" : "DROP TRIGGER ipdl_slow");
    if (kind == Stall::commit_waits) {   // the waiting commits go through now
        (void)db.sql("ALTER SYSTEM RESET synchronous_standby_names");
        (void)db.sql("SELECT pg_reload_conf()");
    }
}

// Whatever stalls the database's answer (a path that holds the UPDATE, a
// statement that sleeps, a commit that waits for a standby, a slow network),
// a run ends within 3 s and each KiB is counted once, in the table or
// locally, never in both, also after the stall has ended and the database
// has done what it still had to do. The three fallbacks run side by side,
// each with its own key and folder.
TEST(Store, StallsCountEachKibOnce) {
    for_each_database("stalls", [](const Database& db) {
        const Stall stalls[] = {
            // The add goes in autocommit, the check and its commit in one:
            // held on the way, its outcome is unknown, and the server makes it.
            {"a path that holds the UPDATE for 4 s", Stall::proxy_hold, Stall::undecided, ""},
            {"a statement that sleeps 3 s", Stall::slow_trigger, Stall::fell_back, ""},
            {"a commit that waits for a standby", Stall::commit_waits, Stall::undecided, "postgresql"},
            {"0.1 s of latency each way", Stall::proxy_latency, Stall::either, ""},
        };
        const char* fallbacks[] = {"local", "refuse", "allow"};
        for (const Stall& stall : stalls) {
            if (stall.engine[0] && db.engine != stall.engine) continue;
            SCOPED_TRACE(stall.name);
            db.clear();
            std::unique_ptr<StallProxy> proxy;
            if (stall.kind == Stall::proxy_hold) proxy.reset(new StallProxy(db.port, 0, "UPDATE ", 4000));
            if (stall.kind == Stall::proxy_latency) proxy.reset(new StallProxy(db.port, 100));
            CaseDir dirs[3];
            for (int i = 0; i < 3; ++i) {
                write_settings(dirs[i], db.setup_lines("STORE_FALLBACK=" + std::string(fallbacks[i]) + "\r\n",
                                                       proxy ? proxy->port() : 0));
                db.set_total(std::string("k-") + fallbacks[i], "5");
                (void)file_of(dirs[i], 2);
            }
            start_stall(db, stall.kind);
            auto start = std::chrono::steady_clock::now();
            pid_t pids[3];
            for (int i = 0; i < 3; ++i)
                pids[i] = start_program(dirs[i].gate(), request("1", std::string("k-") + fallbacks[i], file_of(dirs[i], 2)), -1);
            for (pid_t pid : pids) EXPECT_EQ(wait_program(pid), 0);
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(took, 3.0) << "the run's bound";
            // The stall ends, and whatever the database still held is done.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(5000));
            end_stall(db, stall.kind);
            proxy.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (int i = 0; i < 3; ++i) {
                std::string f = fallbacks[i];
                SCOPED_TRACE("STORE_FALLBACK=" + f);
                const CaseDir& dir = dirs[i];
                std::string key = "k-" + f;
                long in_table = std::stol(db.total(key)) - 5;
                long local = fs::exists(dir.stats(key)) ? std::stol(slurp(dir.stats(key)).substr(12)) : 0;
                bool refused = fs::exists(dir.reply("1"));
                std::vector<std::string> log = store_log(dir);
                EXPECT_TRUE(in_table == 0 || in_table == 2) << in_table;
                if (refused) {
                    EXPECT_EQ(slurp(dir.reply("1")), kPerIp);
                }
                bool undecided = !log.empty() && log[0].find("\tunknown-") != std::string::npos;
                if (undecided) {
                    // The fallback decided a request the table may hold too.
                    EXPECT_EQ(refused, f == "refuse");
                    EXPECT_NE(log[0].find("\t" + key + "\t2\tunknown-" + f + "\t"), std::string::npos) << log[0];
                } else {
                    EXPECT_FALSE(in_table && local) << "counted in the table and locally";
                    EXPECT_EQ(refused, f == "refuse" && in_table == 0) << "a refusal is a request not counted";
                }
                if (f == "local") {
                    EXPECT_EQ(undecided ? local : in_table + local, 2) << "counted once here, or in the table";
                } else {
                    EXPECT_EQ(local, 0);
                }
                if (stall.outcome == Stall::fell_back) {
                    EXPECT_EQ(in_table, 0);
                    ASSERT_EQ(log.size(), 1u);
                    EXPECT_NE(log[0].find("\t" + key + "\t2\t" + f + "\t"), std::string::npos) << log[0];
                }
                if (stall.outcome == Stall::undecided) {
                    EXPECT_EQ(in_table, 2) << "the server made the add it held";
                    ASSERT_EQ(log.size(), 1u);
                    EXPECT_TRUE(undecided) << log[0];
                }
                if (in_table == 0 && f != "allow") {
                    EXPECT_EQ(log.size(), 1u) << "a fallback is on record";
                }
                if (undecided && f == "local") {
                    // The merge carries none of what the table may hold already.
                    write_settings(dir, db.setup_lines("STORE_FALLBACK=local\r\n"));
                    RunResult merge = run_stat_lf(dir.gate(), {"--merge-local"});
                    EXPECT_EQ(merge.status, 0) << merge.out << merge.errors;
                    EXPECT_NE(merge.out.find("left out 2 KiB of " + key), std::string::npos) << merge.out;
                    EXPECT_EQ(std::stol(db.total(key)) - 5, in_table) << "never counted twice";
                    EXPECT_FALSE(fs::exists(dir.stats(key)));
                }
            }
        }
        // The check tells the administrator of a commit that went unconfirmed.
    });
}

// The add at once is both the check and the commit: when its answer is lost
// (the connection broken as it is sent, or the answer held past the run's
// bound), nothing is known, and the fallback decides the request as if the
// database were down; never is it taken as allowed past a limit that the
// store or the fallback would refuse. The merge then carries none of what
// the table may hold already, and --check says what happened.
TEST(Store, ALostAnswerToTheAddIsDecidedByTheFallback) {
    for_each_database("a lost answer to the add", [](const Database& db) {
        struct Loss {
            const char* name;
            const char* row;   // the key's total before ("": no row)
            size_t kib;
            bool drop;         // else the answer is held 3 s
            bool fits;         // whether the store itself would let it through
        };
        const Loss losses[] = {{"no row yet, 200 KiB, the connection dropped", "", 200, true, false},
                               {"at 100 of 100, 10 KiB, the answer held 3 s", "100", 10, false, false},
                               {"5 of 100, 10 KiB, the connection dropped", "5", 10, true, true}};
        const char* fallbacks[] = {"refuse", "allow", "local"};
        for (const Loss& loss : losses) {
            SCOPED_TRACE(loss.name);
            db.clear();
            StallProxy proxy(db.port, 0, "UPDATE ", loss.drop ? 0 : 3000, loss.drop);
            CaseDir dirs[3];
            pid_t pids[3];
            for (int i = 0; i < 3; ++i) {
                write_settings(dirs[i], db.setup_lines("STORE_FALLBACK=" + std::string(fallbacks[i]) + "\r\n", proxy.port()),
                               100);
                std::string key = std::string("lost-") + fallbacks[i];
                if (loss.row[0]) db.set_total(key, loss.row);
                pids[i] = start_program(dirs[i].gate(), request("1", key, file_of(dirs[i], loss.kib)), -1);
            }
            for (pid_t pid : pids) EXPECT_EQ(wait_program(pid), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(loss.drop ? 300 : 3500));   // the held add lands
            for (int i = 0; i < 3; ++i) {
                std::string f = fallbacks[i], key = "lost-" + f;
                SCOPED_TRACE("STORE_FALLBACK=" + f);
                const CaseDir& dir = dirs[i];
                bool local_fits = loss.kib <= 100;   // the local files hold nothing yet
                bool allowed = f == "allow" || (f == "local" && local_fits);
                EXPECT_EQ(!fs::exists(dir.reply("1")), allowed);
                EXPECT_EQ(fs::exists(dir.stats(key)), f == "local" && local_fits);
                std::string word = f == "local" && !local_fits ? "local-refused" : f;
                std::vector<std::string> log = store_log(dir);
                ASSERT_EQ(log.size(), 1u);
                EXPECT_NE(log[0].find("\t" + key + "\t" + std::to_string(loss.kib) + "\tunknown-" + word + "\t"),
                          std::string::npos) << log[0];
                std::string in_table = db.total(key);
                if (loss.fits) {
                    EXPECT_TRUE(in_table == "5" || in_table == "15") << in_table;
                } else {
                    EXPECT_EQ(in_table, loss.row) << "the store refused it, or never saw it";
                }
                RunResult check = run_stat_lf(dir.gate(), {"--check"});
                EXPECT_NE(check.out.find("warning: 1 request today sent the add that checks and counts at once and had "
                                         "no answer"), std::string::npos) << check.out;
                if (f == "local" && local_fits) {
                    write_settings(dir, db.setup_lines("STORE_FALLBACK=local\r\n"), 100);
                    RunResult merge = run_stat_lf(dir.gate(), {"--merge-local"});
                    EXPECT_EQ(merge.status, 0) << merge.out << merge.errors;
                    EXPECT_NE(merge.out.find("left out 10 KiB of " + key), std::string::npos) << merge.out;
                    EXPECT_EQ(db.total(key), in_table) << "never counted twice";
                }
            }
        }
    });
}

// A database that never answers and another run of the key that holds its
// local lock: the fallback's wait gets only what is left of the 3 s, and
// the request is counted locally all the same.
TEST(Store, ASilentDatabaseAndAHeldLockStillEndInTime) {
    std::string holder = env("IPDAILYLIM_LOCK_HOLDER");
    if (holder.empty()) GTEST_SKIP() << "IPDAILYLIM_LOCK_HOLDER names no program";
    for_each_database("a silent database and a held lock", [&](const Database& db) {
        SilentPort silent;
        CaseDir dir;
        write_settings(dir, db.setup_lines("STORE_FALLBACK=local\r\n", silent.port()));
        fs::create_directory(dir.stats_dir());
        fs::path ready = dir.files() / "holding";
        pid_t holding = start_program(dir.gate(), {host_path(dir.stats_dir() / "IpDailyLim.lock"), "10.0.0.7", "8",
                                                   host_path(ready)}, -1, holder);
        for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(fs::exists(ready)) << "the holder did not take the lock";
        double took = seconds_of(dir, request("1", "10.0.0.7", file_of(dir, 2)));
        kill(holding, SIGKILL);
        wait_program(holding);
        EXPECT_LT(took, 3.0) << "the run's bound, the lock's wait in it";
        EXPECT_EQ(slurp(dir.stats("10.0.0.7")), stats_bytes("2"));
        EXPECT_EQ(store_log(dir).size(), 1u);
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
            // Values past the gate's room are never used cut short.
            {"an ODBC value too long", "STORE=odbc\r\nODBC=" + db.connection() + "APPNAME=" + std::string(1100, 'a') + "\r\n", "-"},
            {"an ODBC_TABLE too long", db.setup_lines("ODBC_TABLE=" + std::string(130, 't') + "\r\n"), "-"},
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
            if (std::string(c.name).find("too long") != std::string::npos) {
                EXPECT_NE(check.out.find("\nerror: ODBC (at most 1023 bytes) or ODBC_TABLE (at most 127) is longer than "
                                         "the gate reads"), std::string::npos) << check.out;
            }
        }
    });
}

// A total near the top of a BIGINT can't overflow the check: the request is
// refused as the files would refuse it, with no fallback taken. A table
// without its primary key, two rows of one key and day, is never added to
// twice: the run rolls back, falls back and says why.
TEST(Store, HugeTotalsAndMissingKeysNeverLetThrough) {
    for_each_database("huge totals and a table without its key", [](const Database& db) {
        for (const char* fallback : {"local", "allow"}) {
            SCOPED_TRACE(fallback);
            CaseDir dir;
            write_settings(dir, db.setup_lines("STORE_FALLBACK=" + std::string(fallback) + "\r\n"));
            db.set_total("10.0.0.7", "9223372036854775800");
            ASSERT_EQ(run_program(dir.gate(), request("1", "10.0.0.7", file_of(dir, 100))).status, 0);
            EXPECT_EQ(slurp(dir.reply("1")), kGroup) << "refused: the day's total is far past the limit";
            EXPECT_TRUE(store_log(dir).empty()) << "no fallback: the check answered";
            EXPECT_EQ(db.total("10.0.0.7"), "9223372036854775800");
            RunResult view = run_stat_lf(dir.gate(), {"--csv"});
            EXPECT_EQ(view.out.find(",-"), std::string::npos) << "no negative share: " << view.out;
        }
        (void)db.sql("DROP TABLE IF EXISTS keyless");
        (void)db.sql("CREATE TABLE keyless (usage_key VARCHAR(255) NOT NULL, day DATE NOT NULL, kib BIGINT NOT NULL)");
        if (db.engine == "postgresql") (void)db.sql("GRANT SELECT, INSERT, UPDATE, DELETE ON keyless TO gate");
        db.put("10.0.0.7", local_date(), 5, "keyless");
        db.put("10.0.0.7", local_date(), 5, "keyless");
        CaseDir dir;
        write_settings(dir, db.setup_lines("ODBC_TABLE=keyless\r\n"));
        ASSERT_EQ(run_program(dir.gate(), request("1", "10.0.0.7", file_of(dir, 2))).status, 0);
        EXPECT_EQ(db.sql("SELECT kib FROM keyless"), "5\n5\n") << "neither row added to";
        EXPECT_EQ(slurp(dir.stats("10.0.0.7")), stats_bytes("2")) << "counted once, locally";
        std::vector<std::string> log = store_log(dir);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("\tlocal\t-\tone add changed 2 rows of one key and day: the table lacks its PRIMARY KEY"),
                  std::string::npos) << log[0];
        (void)db.sql("DROP TABLE keyless");
    });
}

// A group refused on its day's first request, then let through a file of
// 0 KiB: the day now has a total, so its next refusal gives the group's
// text, over the table as over the files (where the 0-KiB file made one).
TEST(Store, AZeroKibDownloadMakesTheDaysTotalAsAFileDoes) {
    auto sequence = [](const std::string& store_lines, const std::function<std::string(const CaseDir&)>& total) {
        CaseDir dir;
        write_settings(dir, store_lines + "LOG_REFUSALS=1\r\n", 100);
        const std::pair<size_t, const char*> steps[] = {{200, kPerIp}, {0, ""}, {200, kGroup}, {0, ""}};
        int id = 0;
        for (const auto& [kib, want] : steps) {
            std::string reply = std::to_string(++id);
            ASSERT_EQ(run_program(dir.gate(), request(reply, "Staff", file_of(dir, kib), "g")).status, 0);
            EXPECT_EQ(fs::exists(dir.reply(reply)) ? slurp(dir.reply(reply)) : "", want) << "request " << reply;
        }
        EXPECT_EQ(total(dir), "0");
    };
    {
        SCOPED_TRACE("files");
        sequence("", [](const CaseDir& dir) { return std::to_string(read_dl_strictly(dir.stats("Staff"))); });
    }
    for_each_database("a 0-KiB download after a refusal", [&sequence](const Database& db) {
        sequence(db.setup_lines(), [&db](const CaseDir&) { return db.counted("Staff"); });
    });
}

// Keys that a database would fold into one (bytes of a legacy code page
// that are not UTF-8, a trailing blank, a key that looks like the '%' form)
// keep one row each, as they keep a file each.
TEST(Store, DistinctKeysKeepDistinctRows) {
    for_each_database("distinct keys", [](const Database& db) {
        CaseDir dir;
        write_settings(dir, db.setup_lines(), 3);
        struct Pair { std::string a, b; };
        const Pair pairs[] = {{"G\xe4ste", "G\xf6ste"}, {"abc", "abc "}, {"%G%E4ste", "G\xe4ste"}, {"x", "x  "},
                              {std::string(300, 'k') + "a", std::string(300, 'k') + "b"}};   // longer than the column
        for (const Pair& p : pairs) {
            // A Windows program gets its arguments as UTF-16: bytes that are
            // not UTF-8 reach the .exe as one replacement character already.
            auto legacy = [](const std::string& k) { return k.find_first_of("\xe4\xf6") != std::string::npos; };
            if ((legacy(p.a) || legacy(p.b)) && under_wine()) continue;
            SCOPED_TRACE(p.a + " / " + p.b);
            db.clear();
            ASSERT_EQ(run_program(dir.gate(), request("1", p.a, file_of(dir, 2))).status, 0);
            ASSERT_EQ(run_program(dir.gate(), request("2", p.b, file_of(dir, 2))).status, 0);
            EXPECT_FALSE(fs::exists(dir.reply("2"))) << "a key of its own: 2 of 3";
            EXPECT_EQ(db.sql("SELECT COUNT(*) FROM ipdailylim_usage"), "2\n");
            // The view reads the keys back as the server passed them.
            RunResult csv = run_stat_lf(dir.gate(), {"--csv"});
            for (const std::string& key : {p.a, p.b}) {
                if (key.size() < 255) {
                    EXPECT_NE(csv.out.find("," + key + ",2,"), std::string::npos) << csv.out;
                }
            }
            ASSERT_EQ(run_program(dir.gate(), request("3", p.b, file_of(dir, 2))).status, 0);
            EXPECT_TRUE(fs::exists(dir.reply("3"))) << "the second key's own total: 4 of 3";
        }
        EXPECT_TRUE(store_log(dir).empty());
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
        std::vector<std::string> keys = {"'; DROP TABLE ipdailylim_usage; --", "O'Brien \"quoted\" \\ back",
                                         "\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0", std::string(255, 'k'),
                                         "a%3Ab", "10.0.0.7' OR '1'='1", std::string(300, 'q'), "blank at the end' "};
        if (!under_wine()) keys.push_back("bad \xff byte\\'");   // Wine makes the byte a character of its own
        for (const std::string& key : keys) {
            SCOPED_TRACE(key);
            char form[kTableKeyRoom];   // the row's key: a long key's digest, a byte that is no UTF-8 escaped
            table_key_form(key.c_str(), form);
            // The day's first row, then an add on it (at once where the engine can), then one past the limit.
            ASSERT_EQ(run_program(dir.gate(), request("1", key, file_of(dir, 1))).status, 0);
            ASSERT_EQ(run_program(dir.gate(), request("1", key, file_of(dir, 1))).status, 0);
            EXPECT_FALSE(fs::exists(dir.reply("1")));
            ASSERT_EQ(run_program(dir.gate(), request("1", key, file_of(dir, 2))).status, 0);
            EXPECT_EQ(slurp(dir.reply("1")), kGroup) << "2 + 2 is past 3";
            EXPECT_EQ(db.total(form), "2");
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
