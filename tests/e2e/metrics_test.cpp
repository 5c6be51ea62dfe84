// IpDailyStat --metrics: the file Prometheus' textfile collectors read,
// against downloads the gate itself counted and refused, over the files and
// the table, while the database answers and while it does not; read by a
// real node_exporter, and never seen half written. Natively and with the
// .exe under Wine.
#include <cstdio>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "harness/e2e_support.h"

namespace {

using namespace e2e;

// The samples of an exposition by series ("name{labels}"), and whether
// every sample's metric came with its HELP and TYPE gauge first.
struct Exposition {
    std::map<std::string, std::string> samples;
    bool described = true;
    std::string value(const std::string& series) const {
        auto it = samples.find(series);
        return it == samples.end() ? "(none)" : it->second;
    }
};

Exposition parse(const std::string& text) {
    Exposition e;
    std::map<std::string, int> seen;   // a metric's name: 1 with HELP, 2 with TYPE too
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            e.described = false;   // a last line without its end: cut short
            break;
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("# HELP ", 0) == 0) {
            seen[line.substr(7, line.find(' ', 7) - 7)] = 1;
        } else if (line.rfind("# TYPE ", 0) == 0) {
            std::string name = line.substr(7, line.find(' ', 7) - 7);
            if (seen[name] == 1 && line.substr(7 + name.size()) == " gauge") seen[name] = 2;
        } else if (!line.empty() && line[0] != '#') {
            size_t space = line.rfind(' ');
            std::string series = line.substr(0, space);
            std::string name = series.substr(0, series.find('{'));
            if (seen[name] != 2) e.described = false;
            e.samples[series] = line.substr(space + 1);
        }
    }
    return e;
}

// Days ago of another day of this ISO week: yesterday, or tomorrow on a Monday.
int other_day_of_week() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return local.tm_wday == 1 ? -1 : 1;
}

// A day of the gate's own requests: one key near its daily limit, one
// refused by it as a group, one refused by its week, all logged.
struct GateDay {
    CaseDir dir;
    int week_day_ago = other_day_of_week();
    void run(const std::string& store_lines, const std::function<void(const std::string&, long long)>& put_other_day) {
        write_settings(dir, store_lines + "WEEKLY_KB=150\r\nLOG_REFUSALS=1\r\n", 100);
        put_other_day("10.0.0.8", 100);
        auto gate = [&](const std::string& id, const std::string& key, size_t kib, const char* scope) {
            EXPECT_EQ(run_program(dir.gate(), request(id, key, file_of(dir, kib), scope)).status, 0);
            return fs::exists(dir.reply(id));
        };
        EXPECT_FALSE(gate("1", "10.0.0.7", 90, "i"));
        EXPECT_TRUE(gate("2", "10.0.0.7", 20, "i")) << "the day's 100 passed";
        EXPECT_FALSE(gate("3", "staff", 100, "g"));
        EXPECT_TRUE(gate("4", "staff", 1, "g")) << "the group's day is full";
        EXPECT_FALSE(gate("5", "10.0.0.8", 40, "i"));
        EXPECT_TRUE(gate("6", "10.0.0.8", 20, "i")) << "the week's 150 passed";
    }
    // The same over the statistics files.
    void run_over_files() {
        run("", [this](const std::string& key, long long kib) {
            fs::create_directories(dir.stats_dir());
            spit(dir.stats_dir() / ("IPS-" + key + "-" + local_date(week_day_ago) + ".ini"), stats_bytes(std::to_string(kib)));
        });
    }
    RunResult metrics(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"--metrics", host_path(dir.files() / "ipdailylim.prom")};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_stat_lf(dir.gate(), args);
    }
    std::string file() const { return slurp(dir.files() / "ipdailylim.prom"); }
};

// promtool's own check of a metrics file, where it is installed.
void expect_promtool_accepts(const fs::path& file) {
    std::string promtool = env("IPDAILYLIM_PROMTOOL");
    if (promtool.empty()) {
        printf("skipped: promtool check metrics (no promtool: IPDAILYLIM_PROMTOOL is empty)\n");
        return;
    }
    std::string command = "'" + promtool + "' check metrics < '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) said.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << said << slurp(file);
}

// What both stores write of that day.
void expect_the_days_figures(const Exposition& e, const GateDay& day) {
    EXPECT_TRUE(e.described) << "every metric has its HELP and TYPE gauge";
    EXPECT_EQ(e.value("ipdailylim_store_up"), "1");
    EXPECT_EQ(e.value("ipdailylim_keys"), "3");
    EXPECT_EQ(e.value("ipdailylim_downloaded_bytes"), std::to_string((90 + 100 + 40) * 1024));
    EXPECT_EQ(e.value("ipdailylim_keys_at_limit"), "1") << "staff, at its 100";
    // 10.0.0.7 at 90 % of its day, staff at 100 %, and 10.0.0.8 at 93 % of
    // its week where the week's other day is yesterday (the views sum a
    // window up to today).
    EXPECT_EQ(e.value("ipdailylim_keys_near_limit"), day.week_day_ago > 0 ? "3" : "2");
    EXPECT_EQ(e.value("ipdailylim_refusals{kind=\"per-ip\"}"), "1");
    EXPECT_EQ(e.value("ipdailylim_refusals{kind=\"group\"}"), "1");
    EXPECT_EQ(e.value("ipdailylim_refusals{kind=\"per-ip-weekly\"}"), "1");
    EXPECT_EQ(e.value("ipdailylim_refusals{kind=\"group-monthly\"}"), "0") << "every kind, 0 where none";
    EXPECT_EQ(e.value("ipdailylim_refusals{kind=\"fallback-refuse\"}"), "0");
    for (const char* taken : {"local", "local-refused", "refuse", "allow", "unknown-local", "unknown-local-refused",
                              "unknown-refuse", "unknown-allow", "counted", "refusal-uncounted"})
        EXPECT_EQ(e.value(std::string("ipdailylim_store_fallbacks{taken=\"") + taken + "\"}"), "0") << taken;
    EXPECT_EQ(e.value("ipdailylim_store_fallbacks_unmerged"), "0");
    EXPECT_EQ(e.value("ipdailylim_key_bytes{key=\"10.0.0.7\"}"), "(none)") << "no series per key unless asked";
}

}  // namespace

TEST(Metrics, TheFilesFiguresOfTheGatesOwnRequests) {
    if (stat_program().empty()) GTEST_SKIP() << "IPDAILYLIM_STAT names no program";
    GateDay day;
    day.run_over_files();
    RunResult r = day.metrics();
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.out, "");
    Exposition e = parse(day.file());
    expect_the_days_figures(e, day);
    EXPECT_EQ(e.value("ipdailylim_info{store=\"files\",version=\"" IPDAILYLIM_VERSION "\"}"), "1");
    EXPECT_EQ(e.value("ipdailylim_store_connect_seconds"), "(none)") << "the files have no connection";
    EXPECT_EQ(e.value("ipdailylim_farm_refusals"), "(none)");

    // The keys with the most, as asked, their labels escaped.
    fs::create_directories(day.dir.stats_dir());
    spit(day.dir.stats_dir() / ("IPS-a%22b%5Cc-" + local_date() + ".ini"), stats_bytes("5"));
    Exposition top = parse((day.metrics({"--metrics-top", "3"}), day.file()));
    EXPECT_EQ(top.value("ipdailylim_key_bytes{key=\"staff\"}"), std::to_string(100 * 1024));
    EXPECT_EQ(top.value("ipdailylim_key_bytes{key=\"10.0.0.7\"}"), std::to_string(90 * 1024));
    EXPECT_EQ(top.value("ipdailylim_key_bytes{key=\"10.0.0.8\"}"), std::to_string(40 * 1024));
    EXPECT_EQ(top.samples.count("ipdailylim_key_bytes{key=\"a\\\"b\\\\c\"}"), 0u) << "the top 3 only";
    Exposition all = parse((day.metrics({"--metrics-top", "9"}), day.file()));
    EXPECT_EQ(all.value("ipdailylim_key_bytes{key=\"a\\\"b\\\\c\"}"), "5120") << day.file();
    expect_promtool_accepts(day.dir.files() / "ipdailylim.prom");

    // A folder that can't be read says so, never zeros; a file that can't
    // be written and a malformed command line are the command's errors.
    fs::rename(day.dir.stats_dir(), day.dir.gate() / "elsewhere");
    EXPECT_EQ(day.metrics().status, 0);
    Exposition down = parse(day.file());
    EXPECT_EQ(down.value("ipdailylim_store_up"), "0");
    EXPECT_EQ(down.value("ipdailylim_keys"), "(none)");
    EXPECT_NE(day.file().find("\n# the store did not answer: no statistics folder at "), std::string::npos) << day.file();
    RunResult unwritable = run_stat_lf(day.dir.gate(), {"--metrics", host_path(day.dir.files() / "no-such" / "m.prom")});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.errors.find("could not write "), std::string::npos) << unwritable.errors;
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--metrics"}, {"--metrics-top", "3"}, {"--metrics", "m.prom", "--metrics-top", "0"},
             {"--metrics", "m.prom", "--csv"}, {"--metrics", "m.prom", "--prune", "3"}})
        EXPECT_EQ(run_stat_lf(day.dir.gate(), bad).status, 2) << bad.back();
}

TEST(Metrics, TheTablesFiguresWhileItAnswersAndWhileItDoesNot) {
    for_each_database("--metrics over the table", [](const Database& db) {
        GateDay day;
        day.run(db.setup_lines(), [&](const std::string& key, long long kib) { db.put(key, local_date(day.week_day_ago), kib); });
        ASSERT_EQ(day.metrics().status, 0);
        Exposition e = parse(day.file());
        expect_the_days_figures(e, day);
        EXPECT_EQ(e.value("ipdailylim_info{store=\"odbc\",version=\"" IPDAILYLIM_VERSION "\"}"), "1");
        EXPECT_EQ(e.value("ipdailylim_farm_refusals"), "3");
        double connect = std::stod(e.value("ipdailylim_store_connect_seconds"));
        EXPECT_GT(connect, 0.0);
        EXPECT_LT(connect, 2.5);

        // The database gone: the runs fall back, and the file says both.
        write_settings(day.dir, db.setup_lines("", free_loopback_port()) + "WEEKLY_KB=150\r\nLOG_REFUSALS=1\r\n", 100);
        EXPECT_EQ(run_program(day.dir.gate(), request("7", "10.0.0.9", file_of(day.dir, 1), "i")).status, 0);
        RunResult down = day.metrics();
        EXPECT_EQ(down.status, 0) << "written, though the store is down";
        Exposition d = parse(day.file());
        EXPECT_TRUE(d.described);
        EXPECT_EQ(d.value("ipdailylim_store_up"), "0");
        EXPECT_EQ(d.value("ipdailylim_store_fallbacks{taken=\"local\"}"), "1");
        EXPECT_EQ(d.value("ipdailylim_keys"), "(none)") << "no figures that were not read";
        EXPECT_EQ(d.value("ipdailylim_refusals{kind=\"per-ip\"}"), "1") << "this server's log, read all the same";
        EXPECT_NE(day.file().find("# the store did not answer: "), std::string::npos);
        EXPECT_EQ(day.file().find(kDbPassword), std::string::npos);
    });
}

namespace {

// A node_exporter of the test's own on a loopback port, with only the
// textfile collector, over `dir`; stopped with the test (or its process).
struct NodeExporter {
    pid_t pid = -1;
    int port = 0;
    NodeExporter(const std::string& program, const fs::path& dir) {
        port = free_loopback_port();
        std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
        std::string textfiles = "--collector.textfile.directory=" + dir.string();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            execl(program.c_str(), program.c_str(), listen.c_str(), "--collector.disable-defaults",
                  "--collector.textfile", textfiles.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~NodeExporter() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // The body of GET /metrics; "" while it does not answer.
    std::string scrape() const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char ask[] = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            if (write(fd, ask, sizeof ask - 1) == static_cast<ssize_t>(sizeof ask - 1)) {
                char buf[65536];
                for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<size_t>(n));
            }
        }
        close(fd);
        size_t body = reply.find("\r\n\r\n");
        return reply.rfind("HTTP/1.", 0) == 0 && reply.find(" 200 ") != std::string::npos && body != std::string::npos
                   ? reply.substr(body + 4)
                   : "";
    }
};

}  // namespace

TEST(Metrics, NodeExporterReadsTheFile) {
    if (stat_program().empty()) GTEST_SKIP() << "IPDAILYLIM_STAT names no program";
    std::string program = env("IPDAILYLIM_NODE_EXPORTER");
    if (program.empty()) {
        printf("skipped: node_exporter reading the file (no prometheus-node-exporter: IPDAILYLIM_NODE_EXPORTER is empty)\n");
        return;
    }
    GateDay day;
    day.run_over_files();
    fs::create_directories(day.dir.files());
    // Keys whose printable forms meet: a line feed and a key spelled
    // "dup\x0A", a tab and "tab\x09". Each keeps a series of its own.
    const struct { const char* name; const char* label; const char* kib; } odd[] = {
        {"dup%0A", "dup\\n", "1"}, {"dup%5Cx0A", "dup\\\\x0A", "2"}, {"tab%09", "tab\t", "3"}, {"tab%5Cx09", "tab\\\\x09", "4"}};
    for (const auto& k : odd)
        spit(day.dir.stats_dir() / ("IPS-" + std::string(k.name) + "-" + local_date() + ".ini"), stats_bytes(k.kib));
    ASSERT_EQ(day.metrics({"--metrics-top", "20"}).status, 0);
    NodeExporter exporter(program, day.dir.files());
    std::string scraped;
    for (int i = 0; i < 100 && scraped.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        scraped = exporter.scrape();
    }
    ASSERT_NE(scraped, "") << "node_exporter answered on port " << exporter.port;
    Exposition seen = parse(scraped);
    EXPECT_EQ(seen.value("node_textfile_scrape_error"), "0") << scraped;
    Exposition written = parse(day.file());
    size_t ours = 0;
    for (const auto& sample : written.samples) {
        ++ours;
        EXPECT_EQ(seen.value(sample.first), sample.second) << sample.first;
    }
    EXPECT_GE(ours, 15u);
    EXPECT_EQ(seen.value("ipdailylim_key_bytes{key=\"staff\"}"), std::to_string(100 * 1024));
    for (const auto& k : odd)
        EXPECT_EQ(seen.value("ipdailylim_key_bytes{key=\"" + std::string(k.label) + "\"}"), std::to_string(std::stol(k.kib) * 1024))
            << k.name << "\n" << scraped;
    expect_promtool_accepts(day.dir.files() / "ipdailylim.prom");
}

// A reader that reads the file all the while it is written again and again
// finds it every time, and whole.
TEST(Metrics, ARewriteIsNeverSeenHalfWritten) {
    if (stat_program().empty()) GTEST_SKIP() << "IPDAILYLIM_STAT names no program";
    GateDay day;
    day.run_over_files();
    fs::create_directories(day.dir.files());
    ASSERT_EQ(day.metrics().status, 0);
    const std::string whole = day.file();
    fs::path file = day.dir.files() / "ipdailylim.prom";
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::string first_bad;
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ++reads;
            if (!in.is_open() || text != whole) {
                if (bad++ == 0) first_bad = in.is_open() ? text : "(missing)";
            }
        }
    });
    for (int i = 0; i < 20; ++i) EXPECT_EQ(day.metrics().status, 0);
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 20);
    EXPECT_EQ(bad.load(), 0) << first_bad;
    for (const auto& e : fs::directory_iterator(day.dir.files()))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << "a temporary left: " << e.path();
}
