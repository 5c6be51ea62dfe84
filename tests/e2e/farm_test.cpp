// The table on the engines a farm's PostgreSQL grows into: a primary with a
// streaming standby that is promoted when the primary dies, reached through
// a host list in the connection string; and PgBouncer in transaction mode
// beside the servers. Each set-up is started here on loopback ports.
#include <chrono>

#include "harness/e2e_support.h"

namespace {

using namespace e2e;

// A PostgreSQL server of the test's own (or a standby, or a pooler), stopped
// with the test.
struct Server {
    std::string kind;   // "postgresql" or "pgbouncer"
    fs::path dir;
    ~Server() {
        int status = 0;
        if (!dir.empty()) (void)db_server({"stop", kind, dir.string()}, &status);
    }
};

fs::path server_dir(const std::string& what) {
    return unique_temp_path("ipdl-" + what);
}

// Skips where PostgreSQL or PgBouncer is missing, saying so.
#define REQUIRE_AVAILABLE(what)                                                               \
    do {                                                                                      \
        int status_ = 0;                                                                      \
        std::string why_ = db_server({"available", what}, &status_);                          \
        if (status_ != 0) {                                                                   \
            printf("skipped: %s: %s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(), \
                   why_.c_str());                                                             \
            GTEST_SKIP() << why_;                                                             \
        }                                                                                     \
    } while (0)

std::string pg_connection(const std::string& servers, const std::string& more) {
    return "DRIVER={PostgreSQL Unicode};SERVER=" + servers + ";DATABASE=quota;UID=gate;PWD=" + kDbPassword + ";" + more;
}

Database as_database(const Server& s, int port) { return Database{"postgresql", s.dir, port, true, ""}; }

// The primary dies; until the standby is promoted the runs fall back and
// count locally, then they count in the new primary with no change to the
// settings, and --merge-local carries the fallback's totals into it.
TEST(Failover, APromotedStandbyTakesTheRunsWithTheSameSettings) {
    REQUIRE_AVAILABLE("postgresql");
    Server primary{"postgresql", server_dir("primary")}, standby{"postgresql", server_dir("standby")};
    int p1 = free_loopback_port(), p2 = free_loopback_port(), status = 0;
    std::string out = db_server({"start", "postgresql", primary.dir.string(), std::to_string(p1), std::to_string(getpid())}, &status);
    ASSERT_EQ(status, 0) << out;
    out = db_server({"standby", standby.dir.string(), std::to_string(p2), primary.dir.string(), std::to_string(getpid())}, &status);
    ASSERT_EQ(status, 0) << out;
    Database first = as_database(primary, p1), second = as_database(standby, p2);
    CaseDir dir;
    std::string odbc = pg_connection("127.0.0.1,127.0.0.1", "pqopt={port=" + std::to_string(p1) + "," + std::to_string(p2) +
                                                                " target_session_attrs=read-write};");
    write_settings(dir, "STORE=odbc\r\nODBC=" + odbc + "\r\n", 1000);
    auto download = [&](const std::string& id) {
        ASSERT_EQ(run_program(dir.gate(), request(id, "10.0.0.7", file_of(dir, 2))).status, 0);
        EXPECT_FALSE(fs::exists(dir.reply(id))) << id;
    };
    download("1");
    download("2");
    EXPECT_EQ(first.total("10.0.0.7"), "4");
    RunResult check = run_stat_lf(dir.gate(), {"--check"});
    EXPECT_NE(check.out.find("the server reached is 127.0.0.1 port " + std::to_string(p1)), std::string::npos) << check.out;

    std::string stop = db_server({"stop", "postgresql", primary.dir.string()}, &status);
    primary.dir.clear();
    auto start = std::chrono::steady_clock::now();
    download("3");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    EXPECT_EQ(read_dl_strictly(dir.stats("10.0.0.7")), 2) << "counted locally";
    std::vector<std::string> log = store_log(dir);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\t10.0.0.7\t2\tlocal\t"), std::string::npos) << log[0];
    check = run_stat_lf(dir.gate(), {"--check"});
    EXPECT_NE(check.out.find("those that answered are standbys that take no writes"), std::string::npos) << check.out;

    out = db_server({"promote", standby.dir.string()}, &status);
    ASSERT_EQ(status, 0) << out;
    download("4");
    EXPECT_EQ(second.total("10.0.0.7"), "6") << "the standby had the primary's rows, and counts now";
    RunResult merged = run_stat_lf(dir.gate(), {"--merge-local"});
    EXPECT_EQ(merged.status, 0) << merged.out;
    EXPECT_EQ(second.total("10.0.0.7"), "8") << "the fallback's KiB carried in once";
    EXPECT_FALSE(fs::exists(dir.stats("10.0.0.7")));
    check = run_stat_lf(dir.gate(), {"--check"});
    EXPECT_NE(check.out.find("the server reached is 127.0.0.1 port " + std::to_string(p2)), std::string::npos) << check.out;
}

// A PgBouncer in transaction mode in front of the tests' PostgreSQL.
struct PgBouncer {
    Server server{"pgbouncer", {}};
    int port = 0;
    bool start(const Database& db, std::string* why, int pool_size = 20) {
        port = free_loopback_port();
        server.dir = server_dir("pgbouncer");
        int status = 0;
        *why = db_server({"pooler", server.dir.string(), std::to_string(port), std::to_string(db.port), db.dir.string(),
                          std::to_string(getpid()),
                          std::to_string(pool_size)},
                         &status);
        return status == 0;
    }
    // Statements of another client of the pooler, each in its own
    // transaction; what they print.
    std::string psql(const std::vector<std::string>& statements) const {
        std::string command = "PGPASSWORD=" + std::string(kDbPassword) + " psql -h 127.0.0.1 -p " + std::to_string(port) +
                              " -U gate -d quota -qAt";
        for (const std::string& s : statements) command += " -c \"" + s + "\"";
        std::string out;
        if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
            char buf[512];
            for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    std::string setup_lines() const {
        return "STORE=odbc\r\nODBC=" + pg_connection("127.0.0.1", "PORT=" + std::to_string(port) + ";") + "\r\n";
    }
};

const Database* postgresql_of_the_run() {
    for (const Database& db : databases())
        if (db.engine == "postgresql" && db.running) return &db;
    return nullptr;
}

// Each case with its own PgBouncer in front of the run's PostgreSQL, whose
// table is emptied first; skipped where either is missing.
class Pooler : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_AVAILABLE("pgbouncer");
        db = postgresql_of_the_run();
        if (!db) GTEST_SKIP() << "no PostgreSQL server in this run";
        db->clear();
        std::string why;
        ASSERT_TRUE(pooler.start(*db, &why)) << why;
    }
    const Database* db = nullptr;
    PgBouncer pooler;
};

// Through the pooler two servers' overlapping downloads stay exact, as
// they do on the server itself.
TEST_F(Pooler, TwoServersThroughPgBouncerStayExact) {
    CaseDir first, second;
    write_settings(first, pooler.setup_lines());
    write_settings(second, pooler.setup_lines());
    EXPECT_EQ(overlapping_downloads(first, second, 48).size(), 18u);
    EXPECT_EQ(db->total("10.0.0.7"), "30");
    EXPECT_TRUE(store_log(first).empty() && store_log(second).empty()) << "no run fell back";
}

// A row held by another program, through the pooler: the run's wait for it
// is bounded by the run's own transaction, whichever server connection the
// pooler gives it (another client's SET lock_timeout = 0 on that connection
// changes nothing), so the run ends in time and counts once, locally.
TEST_F(Pooler, AHeldRowStaysBoundedThroughPgBouncer) {
    CaseDir dir;
    write_settings(dir, pooler.setup_lines(), 1000);
    db->set_total("10.0.0.7", "5");
    // Another client of the pooler leaves its server connections unbounded.
    std::string unbound = "PGPASSWORD=" + std::string(kDbPassword) + " psql -h 127.0.0.1 -p " + std::to_string(pooler.port) +
                          " -U gate -d quota -qAt -c 'SET lock_timeout = 0' -c 'SET statement_timeout = 0' >/dev/null 2>&1";
    (void)std::system(unbound.c_str());
    hold_row_lock(*db, "10.0.0.7", 4);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_program(dir.gate(), request("1", "10.0.0.7", file_of(dir, 2))).status, 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 3.0);
    EXPECT_FALSE(fs::exists(dir.reply("1")));
    std::this_thread::sleep_for(std::chrono::milliseconds(4500 - static_cast<int>(took * 1000)));
    long long local = fs::exists(dir.stats("10.0.0.7")) ? read_dl_strictly(dir.stats("10.0.0.7")) : 0;
    long long in_table = std::stoll(db->total("10.0.0.7")) - 5;
    EXPECT_EQ(local + in_table, 2) << "counted once: " << local << " locally, " << in_table << " in the table";
    std::vector<std::string> log = store_log(dir);
    ASSERT_EQ(log.size(), 1u);
    // The lock's time-out or the statement's, whichever the server ran out first.
    bool bounded = log[0].find("\t10.0.0.7\t2\tlocal\t55P03\t") != std::string::npos ||
                   log[0].find("\t10.0.0.7\t2\tlocal\t57014\t") != std::string::npos;
    EXPECT_TRUE(bounded) << log[0];
}

// One server connection behind the pooler, on which another client left a
// search_path that finds no table and read-only transactions: the gate's
// runs and IpDailyStat's commands set what their statements rely on for
// their own transactions, and leave no setting of theirs on it.
TEST(PooledConnection, WhatAnotherClientLeftChangesNothing) {
    REQUIRE_AVAILABLE("pgbouncer");
    const Database* db = postgresql_of_the_run();
    if (!db) GTEST_SKIP() << "no PostgreSQL server in this run";
    PgBouncer pooler;
    std::string why;
    ASSERT_TRUE(pooler.start(*db, &why, 1)) << why;
    db->set_total("10.0.0.21", "5");
    (void)pooler.psql({"SET search_path = nowhere", "SET default_transaction_read_only = on"});
    ASSERT_EQ(pooler.psql({"SHOW search_path", "SHOW default_transaction_read_only"}), "nowhere\non\n")
        << "the pool's one connection keeps another client's settings";
    CaseDir dir;
    write_settings(dir, pooler.setup_lines(), 1000);
    ASSERT_EQ(run_program(dir.gate(), request("1", "10.0.0.21", file_of(dir, 2))).status, 0);
    ASSERT_EQ(run_program(dir.gate(), request("2", "10.0.0.22", file_of(dir, 3))).status, 0);
    EXPECT_EQ(db->total("10.0.0.21"), "7");
    EXPECT_EQ(db->total("10.0.0.22"), "3") << "a day's first row, in a transaction of its own";
    EXPECT_TRUE(store_log(dir).empty()) << "no run fell back: " << (store_log(dir).empty() ? "" : store_log(dir)[0]);
    // IpDailyStat's reads find the table; --check's tries of writes say
    // what the connection is (read-only), as they should.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--days", "3"}, {"--key", "10.0.0.21"}, {"--check"}, {"--reset", "10.0.0.22", "--dry-run"}}) {
        RunResult r = run_stat_lf(dir.gate(), args);
        bool check = !args.empty() && args[0] == "--check";
        if (!check) {
            EXPECT_EQ(r.status, 0) << (args.empty() ? "" : args[0]) << "\n" << r.out << r.errors;
        }
        EXPECT_EQ((r.out + r.errors).find("42P01"), std::string::npos) << r.out << r.errors;
        if (check) {
            EXPECT_NE(r.out.find("SQLSTATE 25006"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("ok: the server reached is 127.0.0.1 port " + std::to_string(db->port) +
                                 ", through 127.0.0.1 port " + std::to_string(pooler.port) + " (a pooler or proxy in between)"),
                      std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(pooler.psql({"SHOW lock_timeout", "SHOW statement_timeout"}), "0\n0\n")
        << "no bound of the gate's or IpDailyStat's stays on the server connection";
}

}  // namespace
