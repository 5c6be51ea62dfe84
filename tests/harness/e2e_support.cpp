#include "harness/e2e_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

namespace e2e {
namespace {

// Wine starts its server with the first program and stops it soon after the
// last one; a run that starts while it stops fails, and the key locks the
// server keeps for the runs would go with it. One persistent server for the
// prefix avoids that and takes each run from seconds to tens of ms. Test
// programs run side by side in one prefix and share it: none stops it, and
// none shortens its life (the test command stops it at its end; after a
// run by hand, `wineserver -k` does).
class WineServer : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!under_wine()) return;
        std::string server = fs::path(env("IPDAILYLIM_WINE")).parent_path() / "wineserver";
        (void)std::system(("'" + server + "' -p >/dev/null 2>&1").c_str());
        // Services started here, not by a run whose output a test reads.
        std::string boot = "'" + env("IPDAILYLIM_WINE") + "' wineboot </dev/null >/dev/null 2>&1";
        (void)std::system(boot.c_str());
    }
};

[[maybe_unused]] const ::testing::Environment* const kWineServer =
    ::testing::AddGlobalTestEnvironment(new WineServer);

std::string script() { return env("IPDAILYLIM_DB_SERVER"); }

// The output of a shell command, and its status.
std::string capture(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A free loopback port: one the system gives to a socket bound to port 0.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Tries `start` at most three times: a port found free may be taken by
// another test program's server before this one binds it.
template <typename Start>
bool started_within_three(Start start) {
    for (int attempt = 0; attempt < 3; ++attempt)
        if (start()) return true;
    return false;
}

// The databases, started on the first case that asks for them (a program
// runs one case at a time, most ask for none) and stopped at its end.
std::vector<Database>& servers() {
    static std::vector<Database> all;
    return all;
}

Database start_database(const char* engine) {
    Database db{engine, {}, 0, false, ""};
    int status = 0;
    std::string why = script().empty() ? "IPDAILYLIM_DB_SERVER names no script"
                                       : capture(quoted(script()) + " available " + engine + " 2>&1", &status);
    if (script().empty() || status != 0) {
        db.skipped = why.substr(0, why.find('\n'));
        printf("skipped: the %s store tests: %s\n", engine, db.skipped.c_str());
        return db;
    }
    std::string log;
    db.running = started_within_three([&]() {
        db.dir = unique_temp_path("ipdl-db-" + std::string(engine));
        db.port = free_port();
        // Stopped by its watcher too, should this process be killed before its end.
        log = capture(quoted(script()) + " start " + engine + " " + quoted(db.dir.string()) + " " +
                          std::to_string(db.port) + " " + std::to_string(getpid()) + " 2>&1",
                      &status);
        if (status == 0) return true;
        printf("the %s server did not start in %s (tried again on another port): %s\n", engine, db.dir.c_str(),
               log.c_str());
        int stopped = 0;   // its own status: the start's is the answer
        (void)capture(quoted(script()) + " stop " + engine + " " + quoted(db.dir.string()) + " 2>&1", &stopped);
        return false;
    });
    if (!db.running) {
        db.skipped = "the server did not start: " + log;
        printf("failed to start the %s server: %s\n", engine, log.c_str());
    }
    return db;
}

// A server's socket in its folder, there while it runs.
fs::path socket_of(const Database& db) {
    return db.engine == "postgresql" ? db.dir / (".s.PGSQL." + std::to_string(db.port)) : db.dir / "sock";
}

class DatabaseServers : public ::testing::Environment {
  public:
    void TearDown() override {
        for (const Database& db : servers()) {
            if (!db.running) continue;
            int status = 0;
            (void)capture(quoted(script()) + " stop " + db.engine + " " + quoted(db.dir.string()) + " 2>&1", &status);
        }
    }
};

[[maybe_unused]] const ::testing::Environment* const kDatabaseServers =
    ::testing::AddGlobalTestEnvironment(new DatabaseServers);

Cluster& started_cluster() {
    static Cluster cluster{{"galera", {}, 0, false, "not started"}, {0, 0, 0}};
    return cluster;
}

// Stops the cluster at the test run's end, if a test started it.
class ClusterStop : public ::testing::Environment {
  public:
    void TearDown() override {
        const Cluster& c = started_cluster();
        int status = 0;
        if (!c.db.dir.empty() && c.db.dir != "-") (void)capture(quoted(script()) + " stop galera " + quoted(c.db.dir.string()) + " 2>&1", &status);
    }
};

[[maybe_unused]] const ::testing::Environment* const kClusterStop = ::testing::AddGlobalTestEnvironment(new ClusterStop);

}  // namespace

const std::vector<Database>& databases() {
    if (servers().empty())
        for (const char* engine : {"postgresql", "mariadb"}) servers().push_back(start_database(engine));
    return servers();
}

fs::path unique_temp_path(const std::string& head) {
    static std::random_device random;
    char tail[32];
    snprintf(tail, sizeof tail, "-%d-%08x%08x", static_cast<int>(getpid()), random(), random());
    return fs::temp_directory_path() / (head + tail);
}

std::string db_server(const std::vector<std::string>& args, int* status) {
    std::string command = quoted(script());
    for (const std::string& a : args) command += " " + quoted(a);
    return capture(command + " 2>&1", status);
}

int free_loopback_port() { return free_port(); }

void galera_stop() {
    Cluster& c = started_cluster();
    int status = 0;
    if (c.db.running) (void)capture(quoted(script()) + " stop galera " + quoted(c.db.dir.string()) + " 2>&1", &status);
    c = Cluster{{"galera", {}, 0, false, "not started"}, {0, 0, 0}};
}

const Cluster& galera() {
    Cluster& c = started_cluster();
    if (!c.db.dir.empty() || script().empty()) {
        if (script().empty()) c.db.skipped = "IPDAILYLIM_DB_SERVER names no script";
        return c;
    }
    int status = 0;
    std::string why = capture(quoted(script()) + " available galera 2>&1", &status);
    if (status != 0) {
        c.db.skipped = why.substr(0, why.find('\n'));
        c.db.dir = "-";   // asked once
        return c;
    }
    std::string log;
    c.db.running = started_within_three([&]() {
        // Twelve ports at once, each held until all are chosen, so none repeats.
        std::vector<int> held;
        std::string ports;
        for (int i = 0; i < 12; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
                close(fd);
                continue;
            }
            held.push_back(fd);
            int port = ntohs(a.sin_port);
            ports += (ports.empty() ? "" : ",") + std::to_string(port);
            if (i % 4 == 0) c.node_ports[i / 4] = port;
        }
        for (int fd : held) close(fd);
        c.db.dir = unique_temp_path("ipdl-db-galera");
        c.db.port = c.node_ports[0];
        log = capture(quoted(script()) + " start galera " + quoted(c.db.dir.string()) + " " + ports + " " +
                          std::to_string(getpid()) + " 2>&1",
                      &status);
        if (held.size() == 12 && status == 0) return true;
        int stopped = 0;
        (void)capture(quoted(script()) + " stop galera " + quoted(c.db.dir.string()) + " 2>&1", &stopped);
        return false;
    });
    c.db.skipped = c.db.running ? "" : "the cluster did not start: " + log;
    if (!c.db.running) printf("failed to start the Galera cluster: %s\n", log.c_str());
    return c;
}

struct StallProxy::State {
    int listener = -1;
    int target = 0;
    int delay_ms = 0;
    std::string hold_text;
    int hold_ms = 0;
    bool drop = false;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::vector<std::thread> threads;
    std::vector<int> sockets;
};

namespace {

// Hands what `from` sends on to `to`, each piece after its stall, until
// `from` ends; then ends `to`'s writing side.
void pump(StallProxy::State* st, int from, int to, bool from_client) {
    char buf[65536];
    std::string tail;   // the end of the pieces before, for a text split between two
    for (;;) {
        ssize_t n = recv(from, buf, sizeof buf, 0);
        if (n <= 0) break;
        int wait = st->delay_ms;
        std::string seen = tail + std::string(buf, static_cast<size_t>(n));
        bool held = from_client && !st->hold_text.empty() && seen.find(st->hold_text) != std::string::npos;
        size_t keep = st->hold_text.empty() ? 0 : st->hold_text.size() - 1;   // never a whole text: held once
        tail = seen.size() < keep ? seen : seen.substr(seen.size() - keep);
        if (held) wait += st->hold_ms;
        if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        // The client is cut off before the server has the piece, so no
        // answer of the server's can reach it first.
        if (held && st->drop) shutdown(from, SHUT_RDWR);
        if (send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        if (held && st->drop) break;
    }
    shutdown(to, SHUT_WR);
}

}  // namespace

StallProxy::StallProxy(int target_port, int delay_ms, const std::string& hold_text, int hold_ms, bool drop)
    : state_(new State) {
    state_->drop = drop;
    state_->target = target_port;
    state_->delay_ms = delay_ms;
    state_->hold_text = hold_text;
    state_->hold_ms = hold_ms;
    state_->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(state_->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(state_->listener, 64) != 0 ||
        getsockname(state_->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    State* st = state_;
    st->threads.emplace_back([st] {
        for (;;) {
            int client = accept(st->listener, nullptr, nullptr);
            if (client < 0 || st->stopping) {
                if (client >= 0) close(client);
                return;
            }
            int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in t{};
            t.sin_family = AF_INET;
            t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            t.sin_port = htons(static_cast<uint16_t>(st->target));
            if (connect(server, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
                close(client);
                close(server);
                continue;
            }
            std::lock_guard<std::mutex> hold(st->lock);
            st->sockets.push_back(client);
            st->sockets.push_back(server);
            st->threads.emplace_back(pump, st, client, server, true);
            st->threads.emplace_back(pump, st, server, client, false);
        }
    });
}

StallProxy::~StallProxy() {
    state_->stopping = true;
    shutdown(state_->listener, SHUT_RDWR);
    close(state_->listener);
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        for (int fd : state_->sockets) shutdown(fd, SHUT_RDWR);
    }
    // The listener's thread first: no pump is added after it ends.
    state_->threads.front().join();
    std::lock_guard<std::mutex> hold(state_->lock);
    for (size_t i = 1; i < state_->threads.size(); ++i) state_->threads[i].join();
    for (int fd : state_->sockets) close(fd);
    delete state_;
}

std::string Database::sql(const std::string& statement) const {
    int status = 0;
    // The client's diagnostics go to a file of their own, never into the answer.
    fs::path errors = dir.parent_path() / ("ipdl-sql-" + std::to_string(getpid()) + ".err");
    std::string out = capture(quoted(script()) + " sql " + engine + " " + quoted(dir.string()) + " " + quoted(statement) +
                                  " 2>" + quoted(errors.string()),
                              &status);
    std::string said = slurp(errors);
    std::error_code ec;
    fs::remove(errors, ec);
    // A server gone from under its cases says how it ended, in its own log.
    std::string log = status != 0 && !fs::exists(socket_of(*this)) ? slurp(dir / "server.log") : "";
    EXPECT_EQ(status, 0) << statement << ": " << out << said
                         << (log.empty() ? "" : "the server's log ends:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0));
    return out;
}

namespace {

// Keys are bound by the gate; here, where the tests choose them, they are
// written as SQL string literals: quotes doubled, and for MariaDB, which
// reads a backslash in a literal as an escape, backslashes too.
std::string literal(const std::string& text, const std::string& engine) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else if (c == '\\' && engine != "postgresql") out += "\\\\";
        else out.push_back(c);
    }
    return out + "'";
}

}  // namespace

std::string Database::total(const std::string& key, const std::string& day) const {
    std::string out = sql("SELECT kib FROM ipdailylim_usage WHERE usage_key = " + literal(key, engine) + " AND day = '" + day + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string Database::counted(const std::string& key, const std::string& day) const {
    std::string out = sql("SELECT kib FROM ipdailylim_usage WHERE usage_key = " + literal(key, engine) + " AND day = '" +
                          day + "' AND (kib <> 0 OR refused >= 0)");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void Database::set_total(const std::string& key, const std::string& kib) const {
    (void)sql("DELETE FROM ipdailylim_usage WHERE usage_key = " + literal(key, engine) + "; INSERT INTO ipdailylim_usage (usage_key, day, kib) VALUES (" +
              literal(key, engine) + ", '" + local_date() + "', " + kib + ")");
}
void Database::put(const std::string& key, const std::string& day, long long kib, const std::string& table) const {
    (void)sql("INSERT INTO " + table + " (usage_key, day, kib) VALUES (" + literal(key, engine) + ", '" + day + "', " +
              std::to_string(kib) + ")");
}
}  // namespace e2e
