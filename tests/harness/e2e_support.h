// What the end-to-end tests share: the program under test (native, or a
// Windows .exe under Wine), starting it as the FTP server does, and one case's
// folders. IPDAILYLIM_GATE names the program; with IPDAILYLIM_WINE it is run
// under that Wine loader, and every path handed to it is its Windows view of
// this machine (Z:\...).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness/test_paths.h"

namespace e2e {

namespace fs = std::filesystem;

constexpr char kBanner[] = "TovrikFTPD daily IP limiter v1.5\r\n";
constexpr char kPerIp[] = "0\nDaily download limit per IP exceeded!\n";
constexpr char kGroup[] = "0\nDaily download limit for your group exceeded!\n";
constexpr char kDefaultSettings[] =
    "[SETUP]\r\nDAILY_KB=128000\r\nTOVRIKPATH=C:\\Program Files\\TovrikFTPD\r\n";
constexpr char kKey[] = "10.0.0.7";
constexpr char kReplyId[] = "17";

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline bool under_wine() { return !env("IPDAILYLIM_WINE").empty(); }

// How the program sees a path of this machine.
inline std::string host_path(const fs::path& p) {
    if (!under_wine()) return p.string();
    std::string s = "Z:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

using testing_paths::slurp;
using testing_paths::spit;

struct RunResult {
    int status;
    std::string out;
    std::string errors = "";   // the program's error output (and, under Wine, Wine's)
};

// Runs a native program as the account `nobody`, as an FTP server's own
// account would run the gate while root's jobs share its folder.
inline const std::vector<std::string>& as_nobody() {
    static const std::vector<std::string> prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                    "--clear-groups", "--"};
    return prefix;
}

// Files holding the errors of runs started under Wine, by process id.
inline std::map<pid_t, int>& pending_errors() {
    static std::map<pid_t, int> files;
    return files;
}

// True when the run never got to the program, so that its status is not the
// program's answer: now and then the kernel's address-space layout takes the
// place Wine maps its shared user data at (STATUS_CONFLICTING_ADDRESSES), or
// the preloaded clock (libfaketime) fails as it starts, and the loader ends
// with status 1 before any of the program runs. The gate itself never ends
// with 1 (its status is always 0, a crash's is Wine's code of the
// exception), so a run of it that ends so with no word is such a start too.
// Such a run is started again; a run the program itself ended is never
// repeated.
inline bool wine_did_not_start(int status, const std::string& errors, const std::string& program) {
    if (status != 1) return false;
    if (errors.find("failed to map the shared user data") != std::string::npos) return true;
    if (errors.find("libfaketime") != std::string::npos) return true;
    return program == env("IPDAILYLIM_GATE") && errors.find_first_not_of("\r\n") == std::string::npos;
}

// How a run was started, to start it again when Wine could not.
struct StartedRun {
    fs::path cwd;
    std::vector<std::string> args;
    std::string program;
    std::vector<std::string> prefix;
    int attempt = 0;   // how often it was started again after Wine could not make it
};
inline std::map<pid_t, StartedRun>& started_runs() {
    static std::map<pid_t, StartedRun> runs;
    return runs;
}

// Starts the gate in `cwd` with `args`, its standard output to `out_fd`
// (closed here in the parent) and its errors (Wine's notes) dropped.
// `program` defaults to the gate (IPDAILYLIM_GATE); `prefix` runs it through
// another program (as_nobody()).
inline pid_t start_program(const fs::path& cwd, const std::vector<std::string>& args, int out_fd,
                           const std::string& program = env("IPDAILYLIM_GATE"),
                           const std::vector<std::string>& prefix = {}, int err_fd = -1) {
    std::vector<std::string> argv_text = prefix;
    if (under_wine()) argv_text.push_back(env("IPDAILYLIM_WINE"));
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Under Wine the errors of a run started here go to a file of the
    // harness's, shown by wait_program when the run fails: Wine's own word
    // on a run that did not start.
    if (err_fd < 0 && under_wine()) {
        std::string name = (fs::temp_directory_path() / "ipdl-err-XXXXXX").string();
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(name.c_str());
            err_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            pending_errors()[-1] = fd;   // keyed by the child below
        }
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(out_fd >= 0 ? out_fd : null_fd, 1);
        dup2(err_fd >= 0 ? err_fd : null_fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    auto kept = pending_errors().find(-1);
    if (kept != pending_errors().end()) {
        pending_errors()[pid] = kept->second;
        pending_errors().erase(kept);
        started_runs()[pid] = {cwd, args, program, prefix};
    }
    return pid;
}

// The exit status of a started run; -1 when it did not exit by itself.
inline int wait_program(pid_t pid) {
    int status = 0;
    int result = waitpid(pid, &status, 0) != pid ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto kept = pending_errors().find(pid);
    if (kept == pending_errors().end()) return result;
    std::string errors;
    if (result != 0) {
        char buf[2048];
        ssize_t n = pread(kept->second, buf, sizeof buf - 1, 0);
        errors.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        fprintf(stderr, "[wine, status %d] %s\n", result, errors.c_str());
    }
    close(kept->second);
    pending_errors().erase(kept);
    StartedRun run = started_runs()[pid];
    started_runs().erase(pid);
    // Started again at most twice, as detached_run does: a start that keeps
    // failing is a failure, never a wait without end.
    if (wine_did_not_start(result, errors, run.program) && run.attempt < 2) {
        pid_t again = start_program(run.cwd, run.args, -1, run.program, run.prefix);
        started_runs()[again].attempt = run.attempt + 1;
        return wait_program(again);
    }
    return result;
}

// Starts the gate (or `program`, through `prefix`) in `cwd` with `args`,
// waits for it alone, as the server does, and then reads what it printed.
// The output goes to a file, never a pipe: a Wine system process started by
// the run keeps the descriptor, and a pipe would then never end.
inline RunResult run_program(const fs::path& cwd, const std::vector<std::string>& args,
                             const std::string& program = env("IPDAILYLIM_GATE"),
                             const std::vector<std::string>& prefix = {}) {
    // Named files, removed once read: Wine then sees plain files by their names.
    std::vector<std::string> names;
    auto scratch = [&names] {
        std::string name = (fs::temp_directory_path() / "ipdl-out-XXXXXX").string();
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) names.push_back(name);
        return fd;
    };
    auto read_all = [](int fd) {
        std::string text;
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
            text.append(buf, static_cast<size_t>(n));
            at += n;
        }
        close(fd);
        return text;
    };
    int status = -1;
    std::string out, errors;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = scratch(), err = scratch();
        if (fd < 0 || err < 0) return {-1, ""};
        pid_t pid = start_program(cwd, args, fcntl(fd, F_DUPFD_CLOEXEC, 0), program, prefix,
                                  fcntl(err, F_DUPFD_CLOEXEC, 0));
        status = wait_program(pid);
        out = read_all(fd);
        errors = read_all(err);
        if (!(under_wine() && wine_did_not_start(status, errors, program))) break;
    }
    for (const std::string& name : names) unlink(name.c_str());
    // What Wine itself said, for a run that ended with an error: the
    // program's own messages are there too.
    if (status != 0 && under_wine() && !errors.empty()) fprintf(stderr, "[wine, status %d] %s\n", status, errors.c_str());
    return {status, out, errors};
}

// The gate with its clock at `stamp` ("YYYY-MM-DD HH:MM:SS", then running
// on), through faketime's library: the .exe under Wine, natively the
// dynamically linked build (IPDAILYLIM_GATE_DYNAMIC), since a static program
// never sees a preloaded clock. The library is preloaded through env, not
// the faketime program: that program keeps a semaphore named after its
// process id, and on a busy machine one of another run at the same id made
// it end with status 1 before it started anything. Every clock is moved
// alike, the monotonic one too, as the program did: the library's timed
// waits translate their times only then. A build with AddressSanitizer
// refuses a library preloaded before its own unless told that is fine.
// False, with `why` told, when neither can be had: the caller says it skips.
constexpr char kFaketimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
struct ClockedGate {
    std::string program;
    std::vector<std::string> prefix;
};
inline std::vector<std::string> clock_prefix(const std::string& stamp) {
    return {"/usr/bin/env", std::string("LD_PRELOAD=") + kFaketimeLibrary, "FAKETIME=@" + stamp,
            "ASAN_OPTIONS=" + env("ASAN_OPTIONS") + (env("ASAN_OPTIONS").empty() ? "" : ":") + "verify_asan_link_order=0"};
}
inline bool clocked_gate(const std::string& stamp, ClockedGate* out, std::string* why) {
    if (!fs::exists(kFaketimeLibrary)) return *why = "no faketime library (Debian's faketime)", false;
    std::string program = under_wine() ? env("IPDAILYLIM_GATE") : env("IPDAILYLIM_GATE_DYNAMIC");
    if (program.empty()) return *why = "no dynamically linked gate (IPDAILYLIM_GATE_DYNAMIC)", false;
    *out = {program, clock_prefix(stamp)};
    return true;
}

// The local time `seconds` from now, as faketime's "YYYY-MM-DD HH:MM:SS".
inline std::string local_stamp(long seconds) {
    time_t at = time(nullptr) + seconds;
    struct tm local;
    localtime_r(&at, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return stamp;
}

// IpDailyStat, the program IPDAILYLIM_STAT names ("" for none).
inline std::string stat_program() { return env("IPDAILYLIM_STAT"); }

// IpDailyStat run in `cwd` as run_program runs the gate; its output with the
// CR of CR LF line ends dropped, so CSV and text compare line for line.
inline RunResult run_stat_lf(const fs::path& cwd, const std::vector<std::string>& args) {
    RunResult r = run_program(cwd, args, stat_program());
    r.out.erase(std::remove(r.out.begin(), r.out.end(), '\r'), r.out.end());
    return r;
}

// The local date `days_ago` days before today, as YYYY-MM-DD.
inline std::string local_date(int days_ago = 0) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    local.tm_mday -= days_ago;
    local.tm_hour = 12;   // away from any daylight-saving edge
    mktime(&local);
    char date[16];
    strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

inline std::string today_stats_name(const std::string& key) { return "IPS-" + key + "-" + local_date() + ".ini"; }

using testing_paths::stats_bytes;

// The folders of one case: the gate's own (its current directory), the
// server's with its "output" folder, and one for the requested files.
class CaseDir {
  public:
    CaseDir() {
        static int counter = 0;
        for (;;) {
            root_ = fs::temp_directory_path() /
                    ("ipdl-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
            if (fs::create_directory(root_)) break;
        }
        fs::create_directory(gate());
        fs::create_directory(server());
        fs::create_directory(files());
    }
    ~CaseDir() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path gate() const { return root_ / "gate"; }
    fs::path server() const { return root_ / "server"; }
    fs::path files() const { return root_ / "files"; }
    fs::path settings() const { return gate() / "IpDailyLim.ini"; }
    fs::path stats_dir() const { return gate() / "Daily_IP_Stat"; }
    fs::path stats(const std::string& key = kKey) const { return stats_dir() / today_stats_name(key); }
    fs::path reply(const std::string& id = kReplyId) const {
        return server() / "output" / ("ask-onFilePreDownload." + id);
    }

  private:
    fs::path root_;
};

inline std::string replace_server(std::string text, const CaseDir& dir) {
    size_t at = text.find("{server}");
    if (at != std::string::npos) text.replace(at, 8, host_path(dir.server()));
    return text;
}

}  // namespace e2e

namespace e2e {

// A database server the tests started (tests/harness/db_server), with the quota
// table and the account "gate" whose password kDbPassword is.
constexpr char kDbPassword[] = "S3cret-pw";

struct Database {
    std::string engine;   // "postgresql" or "mariadb"
    fs::path dir;
    int port;
    bool running;
    std::string skipped;  // why it is not there

    std::string driver() const { return engine == "postgresql" ? "PostgreSQL Unicode" : "MariaDB Unicode"; }   // galera too
    std::string connection(int port_override = 0) const {
        return "DRIVER={" + driver() + "};SERVER=127.0.0.1;PORT=" + std::to_string(port_override ? port_override : port) +
               ";DATABASE=quota;UID=gate;PWD=" + kDbPassword + ";";
    }
    // The [SETUP] lines that name this database.
    std::string setup_lines(const std::string& extra = "", int port_override = 0) const {
        return "STORE=odbc\r\nODBC=" + connection(port_override) + "\r\n" + extra;
    }
    // Runs SQL as the administrator; the rows, tab-separated, one a line.
    std::string sql(const std::string& statement) const;
    // Today's total of `key` ("" when it has no row), and a row set to `kib`.
    std::string total(const std::string& key, const std::string& day = local_date()) const;
    // The same, "" for a row that only refusals made (0 KiB, its count below 0):
    // the gate's total of the day, as a statistics file would hold it.
    std::string counted(const std::string& key, const std::string& day = local_date()) const;
    void set_total(const std::string& key, const std::string& kib) const;
    // A row of `key` and `day` (YYYY-MM-DD) with `kib`, in `table`.
    void put(const std::string& key, const std::string& day, long long kib,
             const std::string& table = "ipdailylim_usage") const;
    void clear() const { (void)sql("DELETE FROM ipdailylim_usage"); }
};

// The databases of this test run, started once and stopped at its end; each
// says why it is skipped when its packages are missing.
const std::vector<Database>& databases();

// A MariaDB Galera cluster of three nodes (tests/harness/db_server galera), started
// on first use and stopped at the test run's end. `db` is node 1, whose
// statements reach every node; each node takes its own servers' writes.
struct Cluster {
    Database db;
    int node_ports[3];
    std::string setup_lines(int node, const std::string& extra = "") const {
        return db.setup_lines(extra, node_ports[node]);
    }
    fs::path node_dir(int node) const { return db.dir / ("node" + std::to_string(node + 1)); }
};
const Cluster& galera();
// Stops it (a test that broke a node), for the next use to start anew.
void galera_stop();

// A name in the temporary folder that no other test program takes, now or
// later: process ids come round again within a test run.
fs::path unique_temp_path(const std::string& head);

// Runs tests/harness/db_server with `args` (each quoted); its output, and its status.
std::string db_server(const std::vector<std::string>& args, int* status);
// A free loopback port.
int free_loopback_port();

// Runs `body` for each running database, and says which were skipped.
template <typename Body>
inline void for_each_database(const char* what, Body body) {
    for (const Database& db : databases()) {
        if (!db.running) {
            printf("skipped: %s in %s: %s\n", what, db.engine.c_str(), db.skipped.c_str());
            continue;
        }
        SCOPED_TRACE(db.engine);
        db.clear();
        body(db);
    }
}

inline fs::path file_of(const CaseDir& dir, size_t kib) {
    fs::path p = dir.files() / ("f" + std::to_string(kib));
    if (!fs::exists(p)) spit(p, std::string(kib * 1024, 'x'));
    return p;
}

inline void write_settings(const CaseDir& dir, const std::string& setup_lines, long limit = 30) {
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=" + std::to_string(limit) + "\r\nTOVRIKPATH=" + host_path(dir.server()) +
                             "\r\n" + setup_lines);
    fs::create_directories(dir.server() / "output");
}
// Every file and folder under `root` with its contents, but for the empty
// lock file that any limited request may leave in the statistics folder.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (rel == "gate/Daily_IP_Stat/IpDailyLim.lock" && fs::file_size(e.path()) == 0) continue;
        tree[rel] = e.is_directory() ? "<folder>" : slurp(e.path());
    }
    return tree;
}

// The same with the daily limit first, and the lines after it.
inline void write_settings(const CaseDir& dir, long long limit, const std::string& setup_lines = "") {
    write_settings(dir, setup_lines, static_cast<long>(limit));
}

// DL of a statistics file that must be exactly what the gate writes.
inline long long read_dl_strictly(const fs::path& stats) {
    std::string text = slurp(stats);
    const std::string head = "[DAILY]\r\nDL=";
    if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + 3 ||
        text.compare(text.size() - 2, 2, "\r\n") != 0)
        return -1;
    std::string digits = text.substr(head.size(), text.size() - head.size() - 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(digits);
}

inline std::vector<std::string> request(const std::string& id, const std::string& key, const fs::path& file,
                                 const char* scope = "g") {
    return {id, key, host_path(file), "unlimited", "2", scope};
}

// `count` downloads of 1 KiB of the key 10.0.0.7 at once, every other one
// on each of two servers (ids r0, r1, ...), as a farm's servers get them;
// the reply files of those refused.
inline std::vector<fs::path> overlapping_downloads(const CaseDir& first, const CaseDir& second, int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const CaseDir& server = i % 2 ? second : first;
        pids.push_back(start_program(server.gate(), request("r" + std::to_string(i), "10.0.0.7", file_of(server, 1)), -1));
    }
    for (pid_t pid : pids) EXPECT_EQ(wait_program(pid), 0);
    std::vector<fs::path> refused;
    for (int i = 0; i < count; ++i) {
        fs::path reply = (i % 2 ? second : first).reply("r" + std::to_string(i));
        if (fs::exists(reply)) refused.push_back(reply);
    }
    return refused;
}

// The lines of the day's store log.
inline std::vector<std::string> store_log(const CaseDir& dir) {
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

// Another session holds the key's rows (or its row of `day`) locked for a
// few seconds, as an open transaction of another program would.
inline void hold_row_lock(const Database& db, const std::string& key, int seconds, const std::string& day = "") {
    std::string sleep = db.engine == "postgresql" ? "SELECT pg_sleep(" + std::to_string(seconds) + ")"
                                                  : "SELECT SLEEP(" + std::to_string(seconds) + ")";
    std::string sql = "BEGIN; SELECT kib FROM ipdailylim_usage WHERE usage_key = '" + key + "'" +
                      (day.empty() ? "" : " AND day = '" + day + "'") + " FOR UPDATE; " + sleep + "; COMMIT;";
    std::string command = "'" + env("IPDAILYLIM_DB_SERVER") + "' sql " + db.engine + " '" + db.dir.string() + "' \"" +
                          sql + "\" >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));   // the lock is taken
}

// A listener that accepts connections and never says a word, as a hung
// server or a firewall that swallows packets does.
class SilentPort {
  public:
    SilentPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 64) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentPort() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port in front of a database's, passing every byte on both ways,
// with a stall of its own: each piece of data waits `delay_ms` (latency),
// and a piece from the client that holds `hold_text` waits `hold_ms` more
// before it goes on (a path that holds one statement). A connection whose
// client has gone still hands on what it held, then closes, as a network
// would deliver a packet it had.
class StallProxy {
  public:
    // With `drop`, the piece that holds `hold_text` is handed on and the
    // connection then broken both ways: the server gets the statement, and
    // its answer never reaches the client.
    StallProxy(int target_port, int delay_ms, const std::string& hold_text = "", int hold_ms = 0, bool drop = false);
    ~StallProxy();
    int port() const { return port_; }
    StallProxy(const StallProxy&) = delete;
    StallProxy& operator=(const StallProxy&) = delete;
    struct State;

  private:
    State* state_;
    int port_ = 0;
};

// A port with nothing behind it: the system refuses the connection at once.
inline int refused_port() {
    SilentPort taken;   // bound and closed again: nothing listens there after
    return taken.port();
}

// `text` with `lines` put right after its first "[SETUP]\r\n".
inline std::string with_setup_lines(std::string text, const std::string& lines) {
    size_t at = text.find("[SETUP]\r\n");
    if (at == std::string::npos) return "[SETUP]\r\n" + lines + text;
    return text.insert(at + 9, lines);
}

}  // namespace e2e
