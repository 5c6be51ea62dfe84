// IpDailyStat run in a gate's folder of fixtures: several days, keys with
// '-', encoded keys and files that are not the gate's.
#include <algorithm>
#include <map>

#include "e2e_support.h"

namespace {

using namespace e2e;

std::string stat_program() { return env("IPDAILYLIM_STAT"); }

std::string without_cr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

RunResult run_stat(const fs::path& cwd, const std::vector<std::string>& args) {
    RunResult r = run_program(cwd, args, stat_program());
    r.out = without_cr(r.out);
    return r;
}

void put_total(const CaseDir& dir, const std::string& encoded_key, int days_ago, int dl) {
    spit(dir.stats_dir() / ("IPS-" + encoded_key + "-" + local_date(days_ago) + ".ini"),
         stats_bytes(std::to_string(dl)));
}

// The gate's folder as an administrator finds it after a few days.
void make_fixture(const CaseDir& dir) {
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=500\r\nTOVRIKPATH=C:\\srv\r\n");
    fs::create_directory(dir.stats_dir());
    put_total(dir, "10.0.0.7", 0, 450);
    put_total(dir, "staff-group", 0, 100);
    put_total(dir, "%3A%3A1", 0, 500);
    put_total(dir, "a-b-c", 0, 7);
    put_total(dir, "fe80%3A%3A1%2512", 0, 20);
    put_total(dir, "10.0.0.7", 1, 300);
    put_total(dir, "b", 1, 500);
    put_total(dir, "10.0.0.7", 40, 9);
    spit(dir.stats_dir() / "IpDailyLim.lock", "");
    spit(dir.stats_dir() / "notes.txt", "not ours");
    spit(dir.stats_dir() / ("IPS-bad%zz-" + local_date() + ".ini"), stats_bytes("1"));
    spit(dir.stats_dir() / ("IPS--" + local_date() + ".ini"), stats_bytes("1"));
    spit(dir.stats_dir() / "IPS-x-2026-13-01.ini", stats_bytes("1"));
    spit(dir.stats_dir() / ("IPS-10.0.0.7-" + local_date() + ".ini.~4242"), stats_bytes("1"));
}

class StatTool : public ::testing::Test {
  protected:
    void SetUp() override {
        if (stat_program().empty()) GTEST_SKIP() << "IPDAILYLIM_STAT names no program";
        make_fixture(dir_);
    }
    CaseDir dir_;
};

TEST_F(StatTool, TodaysKeysMostFirst) {
    RunResult r = run_stat(dir_.gate(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Downloads of " + local_date() + ", daily limit 500 KiB\n"
              "KEY                   KIB         MIB        %\n"
              "::1                   500        0.49    100.0 *\n"
              "10.0.0.7              450        0.44     90.0 *\n"
              "staff-group           100        0.10     20.0\n"
              "fe80::1%12             20        0.02      4.0\n"
              "a-b-c                   7        0.01      1.4\n"
              "* at or above 90 % of the daily limit\n"
              "5 files skipped: not statistics files of the gate\n");
}

TEST_F(StatTool, CsvTopAndOtherDays) {
    RunResult csv = run_stat(dir_.gate(), {"--csv", "--top", "2"});
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out, "date,key,kib,mib,percent,near_limit\n" + local_date() + ",::1,500,0.49,100.0,yes\n" +
                           local_date() + ",10.0.0.7,450,0.44,90.0,yes\n");
    RunResult yesterday = run_stat(dir_.gate(), {"--date=" + local_date(1)});
    EXPECT_NE(yesterday.out.find("b                  500"), std::string::npos) << yesterday.out;
    EXPECT_NE(yesterday.out.find("10.0.0.7           300"), std::string::npos) << yesterday.out;
    EXPECT_EQ(yesterday.out.find("staff-group"), std::string::npos);
}

TEST_F(StatTool, DaysView) {
    RunResult r = run_stat(dir_.gate(), {"--days", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Daily totals, daily limit 500 KiB per key\n"
              "DATE            KEYS       TOTAL KIB  AT LIMIT\n" +
                  local_date(0) + "         5            1077         1\n" + local_date(1) +
                  "         2             800         1\n" + local_date(2) +
                  "         0               0         0\n"
                  "5 files skipped: not statistics files of the gate\n");
    RunResult csv = run_stat(dir_.gate(), {"--days", "2", "--csv"});
    EXPECT_EQ(csv.out, "date,keys,total_kib,keys_at_limit\n" + local_date(0) + ",5,1077,1\n" + local_date(1) +
                           ",2,800,1\n");
}

std::map<std::string, std::string> folder_contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = slurp(e.path());
    return files;
}

TEST_F(StatTool, PruneRemovesOnlyOldFilesOfTheGatesForm) {
    auto before = folder_contents(dir_.stats_dir());
    std::string old_name = "IPS-10.0.0.7-" + local_date(40) + ".ini";
    RunResult dry = run_stat(dir_.gate(), {"--prune", "30", "--dry-run"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, "would remove " + old_name + "\n1 file would be removed\n");
    EXPECT_EQ(folder_contents(dir_.stats_dir()), before);

    RunResult pruned = run_stat(dir_.gate(), {"--prune=30"});
    EXPECT_EQ(pruned.status, 0);
    EXPECT_EQ(pruned.out, "removed " + old_name + "\n1 file removed\n");
    before.erase(old_name);
    EXPECT_EQ(folder_contents(dir_.stats_dir()), before);

    RunResult all_past = run_stat(dir_.gate(), {"--prune", "0"});
    EXPECT_EQ(all_past.out, "removed IPS-10.0.0.7-" + local_date(1) + ".ini\nremoved IPS-b-" + local_date(1) +
                                ".ini\n2 files removed\n")
        << "yesterday's files go with 0 days, in name order";
}

TEST_F(StatTool, MalformedCommandLinesExitWith2) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"}, {"--top", "0"}, {"--top"}, {"--days", "x"}, {"--date", "2026-02-30"},
        {"--date", "26-01-01"}, {"--dry-run"}, {"--prune", "5", "--csv"}, {"--csv=yes"}, {"extra"},
        {"--prune", "-1"}, {"--html="},
    };
    auto before = folder_contents(dir_.stats_dir());
    for (const auto& args : bad) {
        RunResult r = run_stat(dir_.gate(), args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
    EXPECT_EQ(folder_contents(dir_.stats_dir()), before);
    RunResult help = run_stat(dir_.gate(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: IpDailyStat", 0), 0u);
    EXPECT_EQ(run_stat(dir_.gate(), {"--version"}).out, "IpDailyStat 1.6.0\n");
}

TEST(StatToolWithoutFolder, SaysNothingWasCounted) {
    if (stat_program().empty()) GTEST_SKIP() << "IPDAILYLIM_STAT names no program";
    CaseDir dir;
    RunResult r = run_stat(dir.gate(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Downloads of " + local_date() + ", daily limit 128000 KiB\n"
                     "KEY           KIB         MIB        %\n(no downloads counted)\n");
    EXPECT_TRUE(fs::is_empty(dir.gate())) << "the settings file is not written by the report";
}

TEST_F(StatTool, HtmlPageRendersInChromium) {
    fs::path page = dir_.files() / "report.html";
    RunResult r = run_stat(dir_.gate(), {"--html", host_path(page)});
    EXPECT_EQ(r.status, 0);
    std::string html = slurp(page);
    EXPECT_NE(html.find("<svg id=\"top-keys\""), std::string::npos);
    EXPECT_NE(html.find("<svg id=\"daily-totals\""), std::string::npos);

    std::string chromium = env("IPDAILYLIM_CHROMIUM");
    if (chromium.empty() || under_wine()) {
        printf("skipped: rendering in Chromium (no IPDAILYLIM_CHROMIUM)\n");
        return;
    }
    fs::path artefacts = env("IPDAILYLIM_ARTEFACTS").empty() ? dir_.files() : fs::path(env("IPDAILYLIM_ARTEFACTS"));
    fs::create_directories(artefacts);
    fs::path shot = artefacts / "ipdailystat-report.png";
    fs::remove(shot);
    std::string flags = " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                        " --disable-component-update --disable-sync --user-data-dir='" +
                        (dir_.files() / "profile").string() + "'" + (geteuid() == 0 ? " --no-sandbox" : "");
    std::string shoot = "'" + chromium + "'" + flags + " --window-size=900,1100 --screenshot='" + shot.string() +
                        "' 'file://" + page.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(shoot.c_str()), 0);
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_GT(fs::file_size(shot), 5000u) << "a blank page would be tiny";
    std::string dom_file = (dir_.files() / "dom.html").string();
    std::string dump = "'" + chromium + "'" + flags + " --dump-dom 'file://" + page.string() + "' >'" + dom_file +
                       "' 2>/dev/null";
    EXPECT_EQ(std::system(dump.c_str()), 0);
    std::string dom = slurp(dom_file);
    EXPECT_NE(dom.find("<svg id=\"top-keys\""), std::string::npos) << "the browser parsed the charts";
    EXPECT_NE(dom.find("fe80::1%12"), std::string::npos);
}

}  // namespace
