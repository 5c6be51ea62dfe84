// IpDailyStat run in a gate's folder of fixtures: several days, keys with
// '-', encoded keys and files that are not the gate's.
#include <algorithm>
#include <chrono>
#include <map>

#include "harness/e2e_support.h"

namespace {

using namespace e2e;

// The key goes into the file name as given, so a caller passes it already encoded: "%3A%3A1" for
// ::1. Dates count back from today (0 is today), so the fixture keeps its place relative to the
// views whenever the tests run.
void put_total(const CaseDir& dir, const std::string& encoded_key, int days_ago, int dl) {
    spit(dir.stats_dir() / ("IPS-" + encoded_key + "-" + local_date(days_ago) + ".ini"),
         stats_bytes(std::to_string(dl)));
}

// The gate's folder as an administrator finds it after a few days.
void make_fixture(const CaseDir& dir) {
    // The shares and marks expected by the tests follow from this limit: 450 of 500 is exactly
    // 90.0 %, the least share that gets the "*", and 500 of 500 leaves 0. A change here changes
    // the expected tables too.
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=500\r\nTOVRIKPATH=C:\\srv\r\n");
    fs::create_directory(dir.stats_dir());
    put_total(dir, "10.0.0.7", 0, 450);
    put_total(dir, "staff-group", 0, 100);
    put_total(dir, "%3A%3A1", 0, 500);
    // A key with '-' in it shows where the name is split: at the '-' before the date, not at the
    // first one, or the views could not give back "a-b-c".
    put_total(dir, "a-b-c", 0, 7);
    // %25 is the encoded '%' itself, so the name decodes to fe80::1%12. Decoding it a second time
    // would turn that %12 into a control character.
    put_total(dir, "fe80%3A%3A1%2512", 0, 20);
    put_total(dir, "10.0.0.7", 1, 300);
    put_total(dir, "b", 1, 500);
    // Old enough for a prune of 30 days, and outside the days that the views over this fixture ask
    // for.
    put_total(dir, "10.0.0.7", 40, 9);
    // The reports count the lock file neither among the skipped files nor among the temporaries.
    spit(dir.stats_dir() / "IpDailyLim.lock", "");
    // The four files that the reports skip start here: a foreign name, a '%' with no two hex
    // digits after it, an empty key between the two '-', and a date in month 13.
    spit(dir.stats_dir() / "notes.txt", "not ours");
    spit(dir.stats_dir() / ("IPS-bad%zz-" + local_date() + ".ini"), stats_bytes("1"));
    spit(dir.stats_dir() / ("IPS--" + local_date() + ".ini"), stats_bytes("1"));
    spit(dir.stats_dir() / "IPS-x-2026-13-01.ini", stats_bytes("1"));
    spit(dir.stats_dir() / ("IPS-10.0.0.7-" + local_date() + ".ini.~4242"), stats_bytes("1"));
}

// googletest builds a new object for each test, so every test gets its own dir_ and may prune it
// or rewrite its settings without changing what another test finds.
class KnownTotals : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and googletest then leaves out the test's body, so no
        // body runs without a program to start or without the fixture.
        if (stat_program().empty()) GTEST_SKIP() << "IPDAILYLIM_STAT names no program";
        make_fixture(dir_);
    }
    CaseDir dir_;
};

// The suites, by what they try, each over the same known totals.
class StatViews : public KnownTotals {};
class StatPrune : public KnownTotals {};
class StatCommandLine : public KnownTotals {};

TEST_F(StatViews, TodaysKeysMostFirst) {
    RunResult r = run_stat_lf(dir_.gate(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Downloads of " + local_date() + ", daily limit 500 KiB\n"
              "from " + host_path(dir_.stats_dir()) + "\n"
              "KEY                   KIB         MIB        %          LEFT\n"
              "::1                   500        0.49    100.0             0 *\n"
              "10.0.0.7              450        0.44     90.0            50 *\n"
              "staff-group           100        0.10     20.0           400\n"
              "fe80::1%12             20        0.02      4.0           480\n"
              "a-b-c                   7        0.01      1.4           493\n"
              "* at or above 90 % of the daily limit\n"
              "4 files skipped: not statistics files of the gate\n"
              "1 temporary of killed runs left (removed by the key's next run, or by --prune after an hour)\n");
}

TEST_F(StatViews, CsvTopAndOtherDays) {
    // Started through run_program, because the line ends themselves are under test: the CSV views
    // read through run_stat_lf are compared with a bare LF.
    RunResult csv = run_program(dir_.gate(), {"--csv", "--top", "2"}, stat_program());
    EXPECT_EQ(csv.status, 0);
    // The two empty fields before left_kib are refused and refused_by. Empty means that the day
    // has no refusal log, while a day with a log shows 0 for a key that was not refused.
    EXPECT_EQ(csv.out, "date,key,kib,mib,percent,near_limit,limit_kib,refused,refused_by,left_kib\r\n" + local_date() +
                           ",::1,500,0.49,100.0,yes,500,,,0\r\n" + local_date() + ",10.0.0.7,450,0.44,90.0,yes,500,,,50\r\n")
        << "CR LF on every build; no refusal log, so no refusal count";
    RunResult yesterday = run_stat_lf(dir_.gate(), {"--date=" + local_date(1)});
    EXPECT_NE(yesterday.out.find("b                  500"), std::string::npos) << yesterday.out;
    EXPECT_NE(yesterday.out.find("10.0.0.7           300"), std::string::npos) << yesterday.out;
    // staff-group has a file for today alone, so finding it here would mean that the date was not
    // used to choose the files.
    EXPECT_EQ(yesterday.out.find("staff-group"), std::string::npos);
}

TEST_F(StatViews, DaysView) {
    RunResult r = run_stat_lf(dir_.gate(), {"--days", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Daily totals, daily limit 500 KiB per key\n"
              "from " + host_path(dir_.stats_dir()) + "\n"
              "DATE            KEYS       TOTAL KIB  AT LIMIT\n" +
                  local_date(0) + "         5            1077         1\n" + local_date(1) +
                  "         2             800         1\n" + local_date(2) +
                  "         0               0         0\n"
                  "4 files skipped: not statistics files of the gate\n"
                  "1 temporary of killed runs left (removed by the key's next run, or by --prune after an hour)\n");
    RunResult csv = run_stat_lf(dir_.gate(), {"--days", "2", "--csv"});
    EXPECT_EQ(csv.out, "date,keys,total_kib,keys_at_limit,refused\n" + local_date(0) + ",5,1077,1,\n" +
                           local_date(1) + ",2,800,1,\n");
}

// Maps each file name to its bytes, so comparing two results shows a file added, removed or
// rewritten. The map also sorts the names, as a directory_iterator promises no order.
std::map<std::string, std::string> folder_contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = slurp(e.path());
    return files;
}

TEST_F(StatPrune, PruneRemovesOnlyOldFilesOfTheGatesForm) {
    std::string old_log = "refused-" + local_date(40) + ".log";
    spit(dir_.stats_dir() / old_log, "");
    spit(dir_.stats_dir() / ("refused-" + local_date(1) + ".log"), "");
    // The two IPS~ files differ in age alone: this one keeps its fresh time and must outlive the
    // prune, while the other is set back past the hour.
    spit(dir_.stats_dir() / "IPS~00abc.tmp", "fresh");
    spit(dir_.stats_dir() / "IPS~00def.tmp", "an hour old");
    fs::last_write_time(dir_.stats_dir() / "IPS~00def.tmp", fs::file_time_type::clock::now() - std::chrono::hours(2));
    // The fixture has just written this temporary, so without an older time the prune would leave
    // it. Its name bears today's date: it goes by the age of the file, not by the day in the name.
    fs::last_write_time(dir_.stats_dir() / ("IPS-10.0.0.7-" + local_date() + ".ini.~4242"),
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Removed before the snapshot, so that a lock file made by either run would show up as a
    // difference in the folder.
    fs::remove(dir_.stats_dir() / "IpDailyLim.lock");
    auto before = folder_contents(dir_.stats_dir());
    std::string old_name = "IPS-10.0.0.7-" + local_date(40) + ".ini";
    // The order has to match the program's output line by line. ISO dates sort by time, so the old
    // total comes before today's temporary; '-' sorts before '~', and 'I' before 'r'.
    const std::string removed_names[] = {old_name, "IPS-10.0.0.7-" + local_date() + ".ini.~4242",
                                         "IPS~00def.tmp", old_log};   // in name order
    std::string would, removed;
    for (const std::string& name : removed_names) {
        would += "would remove " + name + "\n";
        removed += "removed " + name + "\n";
    }
    // The dry run has to come first: it needs the same files still in place, and the real prune
    // after it must then remove exactly the names it told.
    RunResult dry = run_stat_lf(dir_.gate(), {"--prune", "30", "--dry-run"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, would + "4 files would be removed\n");
    EXPECT_EQ(folder_contents(dir_.stats_dir()), before);

    RunResult pruned = run_stat_lf(dir_.gate(), {"--prune=30"});
    EXPECT_EQ(pruned.status, 0);
    EXPECT_EQ(pruned.out, removed + "4 files removed\n");
    // Taking the removed names out of the snapshot turns it into what must be left: the fresh
    // temporary, yesterday's log and the files that are not the gate's among them.
    for (const std::string& name : removed_names) before.erase(name);
    EXPECT_EQ(folder_contents(dir_.stats_dir()), before) << "and no lock file is made by the report";

    // Even with 0 days to keep nothing is left to take: the 40-day files went in the prune before,
    // and the fresh temporary is still under an hour old.
    RunResult all_past = run_stat_lf(dir_.gate(), {"--prune", "0"});
    EXPECT_EQ(all_past.out, "0 files removed\n") << "today's and yesterday's files always stay";
}

TEST_F(StatCommandLine, MalformedCommandLinesExitWith2) {
    // The cases cover values missing, malformed or out of range, dates that no calendar has, a
    // value given to an option that takes none, and options that don't go together. Some hold a
    // valid --prune or --reset beside the fault, so a program that acted before it had read the
    // whole line would change the folder.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"}, {"--top", "0"}, {"--top"}, {"--days", "x"}, {"--date", "2026-02-30"},
        {"--date", "26-01-01"}, {"--dry-run"}, {"--prune", "5", "--csv"}, {"--csv=yes"}, {"extra"},
        {"--prune", "-1"}, {"--html="}, {"--days", "3661"}, {"--days", "0"}, {"--top", "3", "--days", "2"},
        {"--check", "--csv"}, {"--reset"}, {"--reset", "k", "--prune", "3"}, {"--key", "k", "--top", "2"},
        {"--html", "x.html", "--csv"}, {"--dry-run", "--check"},
    };
    auto before = folder_contents(dir_.stats_dir());
    for (const auto& args : bad) {
        RunResult r = run_stat_lf(dir_.gate(), args);
        EXPECT_EQ(r.status, 2) << args[0];
        // Standard output stays empty, so a script that reads a report from it gets no partial one
        // from a refused command line.
        EXPECT_EQ(r.out, "") << args[0];
    }
    EXPECT_EQ(folder_contents(dir_.stats_dir()), before);
    RunResult help = run_stat_lf(dir_.gate(), {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 looks at the start of the text alone, so this asks whether the help
    // begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: IpDailyStat", 0), 0u);
    // The literals on both sides are joined at compile time, so IPDAILYLIM_VERSION has to be a
    // string literal.
    EXPECT_EQ(run_stat_lf(dir_.gate(), {"--version"}).out, "IpDailyStat " IPDAILYLIM_VERSION "\n");
}

// A plain TEST, because KnownTotals would create the very folder that must be absent. SetUp's
// check for the program is therefore repeated here.
TEST(StatWithoutFolder, SaysWhereItLookedAndFails) {
    if (stat_program().empty()) GTEST_SKIP() << "IPDAILYLIM_STAT names no program";
    CaseDir dir;
    // The first element spells out its type because the loop deduces the list's type from it; the
    // braces after it have none of their own. It also stands for the plain view, with no
    // arguments.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--days", "3"}, {"--key", "k"}}) {
        RunResult r = run_stat_lf(dir.gate(), args);
        EXPECT_EQ(r.status, 1) << "never a report of zeros";
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(dir.gate())) << "the settings file is not written by the report";
}

TEST_F(StatViews, HtmlPageRendersInChromium) {
    fs::path page = dir_.files() / "report.html";
    RunResult r = run_stat_lf(dir_.gate(), {"--html", host_path(page)});
    EXPECT_EQ(r.status, 0);
    std::string html = slurp(page);
    EXPECT_NE(html.find("<div id=\"top-keys\""), std::string::npos);
    EXPECT_NE(html.find("<svg id=\"daily-totals\""), std::string::npos);

    std::string chromium = env("IPDAILYLIM_CHROMIUM");
    // Returns instead of calling GTEST_SKIP, which would report the whole test as skipped although
    // the checks of the page's text above have run.
    if (chromium.empty()) {
        printf("skipped: rendering in Chromium (no IPDAILYLIM_CHROMIUM)\n");
        return;
    }
    fs::path artefacts = env("IPDAILYLIM_ARTEFACTS").empty() ? dir_.files() : fs::path(env("IPDAILYLIM_ARTEFACTS"));
    fs::create_directories(artefacts);
    fs::path shot = artefacts / "ipdailystat-report.png";
    // The artefacts folder may outlive a run. Without this, a screenshot from an earlier run would
    // satisfy the checks below even if the browser wrote none.
    fs::remove(shot);
    // Shared by every start of the browser in this test. The profile lies in the case's own
    // folder, apart from any profile of the user, and root needs --no-sandbox because Chromium
    // won't start its sandbox as root.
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
    EXPECT_NE(dom.find("<div id=\"top-keys\""), std::string::npos) << "the browser parsed the charts";
    EXPECT_NE(dom.find("fe80::1%12"), std::string::npos);

    // A folder of 300 keys, one of them 200 characters long, with a weekly
    // limit: laid out by the browser at a desktop's width and at the least
    // a window has (a phone's), nothing passes the right edge, the page
    // never scrolls sideways, every text of the daily chart stays inside
    // it, no key, track or figures of a bar's row cover each other, and
    // every track has the same width.
    CaseDir big;
    spit(big.settings(), "[SETUP]\r\nDAILY_KB=1000\r\nWEEKLY_KB=3000\r\nTOVRIKPATH=C:\\srv\r\n");
    fs::create_directory(big.stats_dir());
    for (int i = 0; i < 299; ++i) put_total(big, "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), 0, 900 + i);
    // Brings the day to 300 keys, at five times the daily limit. With prefix, date and ending the
    // file name has 219 characters, under the usual limit of 255.
    put_total(big, std::string(200, 'k'), 0, 5000);
    // Gives the daily chart wide figures, up to 123456 * 29 = 3580224 KiB. The key has no total
    // for today, so it doesn't add to the 300.
    for (int d = 1; d < 30; ++d) put_total(big, "10.9.9.9", d, 123456 * d);
    fs::path big_page = big.files() / "big.html";
    ASSERT_EQ(run_stat_lf(big.gate(), {"--html", host_path(big_page), "--top", "300"}).status, 0);
    std::string measured = slurp(big_page);
    // Runs in the page once it has loaded, collects what breaks the layout and leaves its verdict
    // in an attribute of the body, where --dump-dom can show it. Two boxes overlap if each starts
    // before the other ends on both axes; half a pixel is allowed for fractions. A chart text's
    // size is scaled by drawn width over viewBox width: 12 px in a viewBox of 800 drawn 400 wide
    // counts as 6 px and is reported.
    const std::string probe =
        "<script>window.addEventListener('load',function(){var bad=[];var W=document.documentElement.clientWidth;"
        "if(document.documentElement.scrollWidth>W)bad.push('scrolls: '+document.documentElement.scrollWidth+' > '+W);"
        "document.querySelectorAll('body *').forEach(function(e){var r=e.getBoundingClientRect();"
        "if(r.width&&r.right>W+0.5)bad.push('past the edge: '+e.tagName+' '+e.className+' '+(e.textContent||'').slice(0,30));});"
        "var chart=document.getElementById('daily-totals').getBoundingClientRect();"
        "document.querySelectorAll('#daily-totals text').forEach(function(t){var r=t.getBoundingClientRect();"
        "if(r.left<chart.left-1||r.right>chart.right+1||r.top<chart.top-1||r.bottom>chart.bottom+1)"
        "bad.push('out of the chart: '+t.textContent);});"
        "var widths={};document.querySelectorAll('.row').forEach(function(row){var p=row.children;"
        "widths[Math.round(row.querySelector('.track').getBoundingClientRect().width)]=1;"
        "for(var i=0;i<p.length;i++)for(var j=i+1;j<p.length;j++){var a=p[i].getBoundingClientRect(),b=p[j].getBoundingClientRect();"
        "if(a.left<b.right-0.5&&b.left<a.right-0.5&&a.top<b.bottom-0.5&&b.top<a.bottom-0.5)"
        "bad.push('over each other: '+p[i].className+', '+p[j].className+' of '+row.textContent.slice(0,30));}});"
        "if(Object.keys(widths).length!=1)bad.push('tracks of widths '+Object.keys(widths).join(', '));"
        // Every text shown, the chart's as scaled, at least 10 px.
        "document.querySelectorAll('body *').forEach(function(e){var own=false;"
        "e.childNodes.forEach(function(n){if(n.nodeType==3&&n.textContent.trim())own=true;});"
        "var r=e.getBoundingClientRect();if(!own||!(r.width||r.height))return;"
        "var size=parseFloat(getComputedStyle(e).fontSize),svg=e.closest('svg');"
        "if(svg&&svg.viewBox.baseVal&&svg.viewBox.baseVal.width)size*=svg.getBoundingClientRect().width/svg.viewBox.baseVal.width;"
        "if(size<10)bad.push('text of '+size.toFixed(1)+' px: '+e.textContent.slice(0,20));});"
        "document.body.setAttribute('data-layout',bad.length?bad.slice(0,10).join(' | '):'ok at '+W);});</script>";
    // Goes before the last "</body>", which must exist, since insert throws on npos. The probe is
    // put into a copy, so the screenshots of big_page show the page as the program wrote it.
    measured.insert(measured.rfind("</body>"), probe);
    fs::path harness = big.files() / "harness.html";
    spit(harness, measured);
    EXPECT_NE(measured.find("300 of 300 keys shown"), std::string::npos);
    EXPECT_NE(measured.find("Daily limit 1000 KiB per key, weekly limit 3000 KiB."), std::string::npos);
    // The first figure is the width under test. The height is large because a screenshot takes in
    // the window alone, and 300 rows make a long page.
    for (const char* size : {"1200,9000", "400,9000"}) {
        SCOPED_TRACE(size);
        std::string laid_out = (big.files() / "laid-out.html").string();
        // The virtual time budget lets the load event and the probe run before the DOM is written
        // out.
        std::string measure = "'" + chromium + "'" + flags + " --window-size=" + size +
                              " --virtual-time-budget=5000 --dump-dom 'file://" + harness.string() + "' >'" + laid_out +
                              "' 2>/dev/null";
        EXPECT_EQ(std::system(measure.c_str()), 0);
        std::string result = slurp(laid_out);
        // The probe's source is dumped as well, but there the name is followed by a quote and a
        // comma, not by =", so the search finds the attribute itself.
        size_t at = result.find("data-layout=\"");
        ASSERT_NE(at, std::string::npos) << "the probe ran";
        // 19 is the length of the expected start, up to the blank after "at"; the width that
        // follows differs between the two sizes. On failure the message shows the first faults,
        // ten at most.
        EXPECT_EQ(result.compare(at, 19, "data-layout=\"ok at "), 0) << result.substr(at, 2000);
        // Takes the part before the comma, so "400,9000" gives ipdailystat-300-keys-400.png. Each
        // size must therefore contain a comma.
        fs::path shot_big = artefacts / ("ipdailystat-300-keys-" + std::string(size, strchr(size, ',')) + ".png");
        std::string shoot_big = "'" + chromium + "'" + flags + " --window-size=" + size + " --screenshot='" +
                                shot_big.string() + "' 'file://" + big_page.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(shoot_big.c_str()), 0);
        EXPECT_GT(fs::file_size(shot_big), 5000u);
    }
}

}  // namespace

namespace {

// Days ago of this month's first day and this ISO week's Monday.
int days_since_month_start() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // tm_mday starts at 1: on the 1st this gives 0, on the 17th 16.
    return local.tm_mday - 1;
}
int days_since_monday() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // tm_wday counts from Sunday as 0. Adding 6 modulo 7 makes Monday 0 and Sunday 6, so a Sunday
    // still belongs to the week begun six days before.
    return (local.tm_wday + 6) % 7;
}

// A prune never takes a day that a configured window still sums, and says
// so; without windows the same days go.
TEST_F(StatPrune, PruneKeepsTheDaysAWindowSums) {
    struct Window { const char* setting; int first_ago; const char* which; };
    // The month's line continues [SETUP], while the week's opens a section of its own with a limit
    // for one key. That one key's limit is enough to keep the days of the others, as the file of
    // "m" shows.
    const Window windows[] = {
        {"MONTHLY_KB=100\r\n", days_since_month_start(), "month"},
        {"[WEEKLY]\r\n10.0.0.7=50\r\n", days_since_monday(), "week"},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.which);
        put_total(dir_, "m", w.first_ago, 5);   // the window's first day
        spit(dir_.settings(), std::string("[SETUP]\r\nDAILY_KB=500\r\nTOVRIKPATH=C:\\srv\r\n") + w.setting);
        // A dry run, so that the second run below, without windows, finds the same files.
        RunResult kept = run_stat_lf(dir_.gate(), {"--prune", "1", "--dry-run"});
        EXPECT_EQ(kept.status, 0);
        // Today's and yesterday's stay in any case: only an earlier first day is told.
        if (w.first_ago >= 2) {
            EXPECT_EQ(kept.out.find("the days from " + local_date(w.first_ago) + " stay: the " + w.which +
                                    "'s limit still sums them\n"),
                      0u) << kept.out;
        }
        EXPECT_EQ(kept.out.find("IPS-m-"), std::string::npos) << kept.out;
        // 40 days back lies before any current week or month, so a window must not keep that file.
        EXPECT_NE(kept.out.find("would remove IPS-10.0.0.7-" + local_date(40) + ".ini"), std::string::npos);
        spit(dir_.settings(), "[SETUP]\r\nDAILY_KB=500\r\nTOVRIKPATH=C:\\srv\r\n");
        RunResult plain = run_stat_lf(dir_.gate(), {"--prune", "1", "--dry-run"});
        EXPECT_EQ(plain.out.find("stay:"), std::string::npos) << plain.out;
        // Compares two truths: without windows the file is listed exactly when its day is before
        // yesterday. On the 1st or 2nd of a month, or on a Monday or Tuesday, it must stay
        // unlisted here too.
        EXPECT_EQ(plain.out.find("would remove IPS-m-") != std::string::npos, w.first_ago >= 2) << plain.out;
        // Otherwise the month's file would still be there in the week's pass, where it may lie
        // before Monday, be listed for removal and fail the check for "IPS-m-".
        fs::remove(dir_.stats_dir() / ("IPS-m-" + local_date(w.first_ago) + ".ini"));
    }
}

}  // namespace

namespace {

// A Wednesday's keys with weekly and monthly limits: a week from Monday
// 2026-11-30 and a month from Tuesday 2026-12-01, with days before both
// that the columns must leave out, and a later day (a's 2026-12-03, a clock
// set back) that they count, as the gate does.
void make_window_fixture(const CaseDir& dir) {
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=500\r\nWEEKLY_KB=1000\r\nMONTHLY_KB=2000\r\nTOVRIKPATH=C:\\srv\r\n"
                         "[WEEKLY]\r\nstaff=unlimited\r\n[MONTHLY]\r\n10.9.0.0/16=50\r\n");
    fs::create_directory(dir.stats_dir());
    // Fixed dates, so the windows hold the same days whenever the test runs. For a, the week is
    // 100 + 20 + 3 + 70 = 193 and the month 20 + 3 + 70 = 93; the 1000 KiB of 2026-11-29 would
    // stand out in either sum.
    const struct { const char* key; const char* day; int kib; } totals[] = {
        {"a", "2026-11-29", 1000}, {"a", "2026-11-30", 100}, {"a", "2026-12-01", 20}, {"a", "2026-12-02", 3},
        {"a", "2026-12-03", 70}, {"10.9.1.1", "2026-12-01", 5}, {"10.9.1.1", "2026-12-02", 40},
        {"staff", "2026-12-02", 10}, {"b", "2026-11-30", 10},
    };
    for (const auto& t : totals)
        spit(dir.stats_dir() / ("IPS-" + std::string(t.key) + "-" + t.day + ".ini"), stats_bytes(std::to_string(t.kib)));
    // One refusal of a by the monthly limit. With a log for the day, the other keys show 0
    // refused.
    spit(dir.stats_dir() / "refused-2026-12-02.log", "2026-12-02 10:00:00\ta\t3000\t123\t2000\tper-ip-monthly\tC:\\f\r\n");
}

}  // namespace

TEST_F(StatViews, WindowColumnsSumTheWindowsThatHoldTheDay) {
    // Its own folder, not dir_, whose files are dated from today and could fall into these fixed
    // windows.
    CaseDir dir;
    make_window_fixture(dir);
    RunResult table = run_stat_lf(dir.gate(), {"--date", "2026-12-02"});
    EXPECT_EQ(table.status, 0) << table.errors;
    EXPECT_EQ(table.out,
              "Downloads of 2026-12-02, daily limit 500 KiB, weekly limit 1000 KiB, monthly limit 2000 KiB\n"
              "from " + host_path(dir.stats_dir()) + "\n"
              "KEY                KIB         MIB        %      WEEK KIB    WEEK LIMIT   WEEK %     MONTH KIB   MONTH LIMIT  MONTH %  REFUSED  BY             LEFT\n"
              "10.9.1.1            40        0.04      8.0            45          1000      4.5            45            50     90.0        0                    5 *\n"
              "staff               10        0.01      2.0            10     unlimited        -            10          2000      0.5        0                  490\n"
              "a                    3        0.00      0.6           193          1000     19.3            93          2000      4.6        1  month           497\n"
              "* at or above 90 % of the daily limit or of a window's\n")
        << "the mark and LEFT count the tightest window: 10.9.1.1's month";
    RunResult csv = run_stat_lf(dir.gate(), {"--date", "2026-12-02", "--csv"});
    EXPECT_EQ(csv.out,
              "date,key,kib,mib,percent,near_limit,limit_kib,refused,week_kib,week_percent,week_limit_kib,"
              "month_kib,month_percent,month_limit_kib,refused_by,left_kib\n"
              "2026-12-02,10.9.1.1,40,0.04,8.0,yes,500,0,45,4.5,1000,45,90.0,50,,5\n"
              "2026-12-02,staff,10,0.01,2.0,no,500,0,10,-,unlimited,10,0.5,2000,,490\n"
              "2026-12-02,a,3,0.00,0.6,no,500,1,193,19.3,1000,93,4.6,2000,month,497\n");
    fs::path page = dir.files() / "page.html";
    fs::create_directories(dir.files());
    ASSERT_EQ(run_stat_lf(dir.gate(), {"--html", host_path(page), "--date", "2026-12-02", "--days", "3"}).status, 0);
    std::string html = slurp(page);
    // One unit for the bars and the windows' table (KiB here, by the
    // largest figure of either), and what each key has left beside its bar.
    EXPECT_NE(html.find("<h2>The top keys over the week and the month of <span class=\"nobreak\">2026-12-02</span></h2>\n"
                        "<table id=\"windows\" class=\"facts\">\n<tr><th>Key</th><th>Day</th><th>Week</th><th>Month</th>"
                        "<th>Left</th></tr>\n<tr><td data-label=\"Key\" class=\"name\">10.9.1.1</td><td data-label=\"Day\">"
                        "<span class=\"nobreak\">40 KiB</span><br><span class=\"nobreak share\">8.0 %</span></td>"
                        "<td data-label=\"Week\"><span class=\"nobreak\">45 KiB</span><br><span class=\"nobreak share\">4.5 %"
                        "</span></td><td data-label=\"Month\"><span class=\"nobreak\">45 KiB</span><br><span class=\"nobreak "
                        "share\">90.0 % of 50 KiB</span></td><td data-label=\"Left\">5 KiB</td></tr>\n"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<td data-label=\"Week\"><span class=\"nobreak\">10 KiB</span><br><span class=\"nobreak share\">"
                        "unlimited</span>"),
              std::string::npos) << html;
    // Each bar against the limit the key has used most of, named.
    EXPECT_NE(html.find("<span class=\"value\">40 KiB (8.0 %) *, 5 KiB left; the bar: 90.0 % of the month&#39;s limit</span>"),
              std::string::npos) << html;
    // a has used 0.6 % of its day, 19.3 % of its week and 4.6 % of its month, so the bar is drawn
    // against the week, although it was the month's limit that refused.
    EXPECT_NE(html.find("<span class=\"value\">3 KiB (0.6 %), 1 refused (month), 497 KiB left; the bar: 19.3 % of the "
                        "week&#39;s limit</span>"),
              std::string::npos) << "the limit that refused, as the log names it";
    EXPECT_NE(html.find("<span class=\"value\">10 KiB (2.0 %), 490 KiB left</span>"), std::string::npos)
        << "a bar of the day's limit names none";
    EXPECT_NE(html.find("Daily limit 500 KiB per key, weekly limit 1000 KiB, monthly limit 2000 KiB."), std::string::npos);

    // A month's window alone, on its first day: the week's columns go, and
    // the month holds every day of it, the later ones too.
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=500\r\nMONTHLY_KB=2000\r\nTOVRIKPATH=C:\\srv\r\n");
    RunResult first = run_stat_lf(dir.gate(), {"--date", "2026-12-01", "--csv"});
    EXPECT_EQ(first.out,
              "date,key,kib,mib,percent,near_limit,limit_kib,refused,month_kib,month_percent,month_limit_kib,refused_by,left_kib\n"
              "2026-12-01,a,20,0.02,4.0,no,500,,93,4.6,2000,,480\n"
              "2026-12-01,10.9.1.1,5,0.00,1.0,no,500,,45,2.2,2000,,495\n");

    // A key that [LIMITS] exempts is never counted: its history shows no window.
    spit(dir.settings(), "[SETUP]\r\nDAILY_KB=500\r\nWEEKLY_KB=1000\r\nTOVRIKPATH=C:\\srv\r\n[LIMITS]\r\nstaff=unlimited\r\n");
    RunResult exempt = run_stat_lf(dir.gate(), {"--key", "staff", "--date", "2026-12-02", "--days", "2"});
    EXPECT_EQ(exempt.status, 0) << exempt.errors;
    EXPECT_NE(exempt.out.find("Downloads of staff, last 2 days, daily limit none (unlimited)\n"), std::string::npos) << exempt.out;
    // WEEKLY_KB is set, so the column would appear for a key that is counted; the exemption alone
    // takes it away.
    EXPECT_EQ(exempt.out.find("WEEK"), std::string::npos) << exempt.out;
}
