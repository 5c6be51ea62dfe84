// Weekly and monthly limits beside the daily one: sequences of requests over
// past days that a week's or a month's end divides, against the statistics
// files and every database, natively and with the .exe under Wine. Under
// Wine the gate's clock is moved to each sequence's date (faketime);
// natively the gate is static and keeps the real date, so the same past
// days are laid out before today, and what each request must get is worked
// out here with the C library's calendar.
#include <ctime>
#include <functional>

#include "e2e_support.h"

namespace {

using namespace e2e;

constexpr char kWeeklyPerIp[] = "0\nWeekly download limit per IP exceeded!\n";
constexpr char kWeeklyGroup[] = "0\nWeekly download limit for your group exceeded!\n";
constexpr char kMonthlyPerIp[] = "0\nMonthly download limit per IP exceeded!\n";
constexpr char kMonthlyGroup[] = "0\nMonthly download limit for your group exceeded!\n";

// Days since 1970-01-01 of a "YYYY-MM-DD", and back, through timegm.
long serial_of(const std::string& iso) {
    struct tm t {};
    t.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
    t.tm_mday = std::stoi(iso.substr(8, 2));
    return static_cast<long>(timegm(&t) / 86400);
}
struct tm tm_of(long serial) {
    time_t at = static_cast<time_t>(serial) * 86400;
    struct tm t {};
    gmtime_r(&at, &t);
    return t;
}
std::string iso_of(long serial) {
    struct tm t = tm_of(serial);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &t);
    return text;
}
long week_start(long serial) { return serial - (tm_of(serial).tm_wday + 6) % 7; }
long month_start(long serial) { return serial - (tm_of(serial).tm_mday - 1); }

// A sequence: past days (days before today, KiB), the limits (0: not set),
// and the requests' sizes in turn. `today` is the gate's date under Wine.
struct Sequence {
    const char* name;
    const char* today;
    std::vector<std::pair<int, long>> past;
    long daily, weekly, monthly;
    std::vector<long> requests;
};

const Sequence kSequences[] = {
    // A Monday: Sunday's KiB are last week's, and still December's.
    {"Sunday to Monday", "2026-12-28", {{1, 90}, {2, 5}}, 1000, 100, 200, {60, 40, 1, 5}},
    // New Year's Day in ISO week 53 of 2026: the week began in December,
    // the month today; the week's text wins over the month's.
    {"31 to 1, December to January, week 53", "2027-01-01", {{1, 50}, {4, 30}}, 1000, 100, 60, {20, 1, 61}},
    // The first of March after a leap day: 29 February is the week's, not the month's.
    {"a leap day", "2028-03-01", {{1, 40}, {2, 7}}, 1000, 100, 30, {10, 21, 20}},
    // The Monday of week 1 of 2027: the whole week is today's.
    {"week 53 to week 1", "2027-01-04", {{1, 70}, {3, 20}, {4, 100}}, 1000, 50, 100, {10, 1, 40}},
    // The day's limit is passed too: its text wins.
    {"the day's text first", "2027-01-13", {{1, 500}}, 10, 5, 5, {11, 3, 3}},
    // A month's limit alone, with a week that began last month.
    {"a month alone", "2027-02-02", {{1, 9}, {3, 100}}, 1000, 0, 12, {3, 1}},
};

// What a request gets, worked out from the past days and the day's total so far.
const char* expected_reply(const Sequence& q, long today, long day_total, long request, bool has_total) {
    long week = 0, month = 0;
    for (const auto& [ago, kib] : q.past) {
        long day = today - ago;
        if (day >= week_start(today)) week += kib;
        if (day >= month_start(today)) month += kib;
    }
    if (day_total + request > q.daily) return has_total ? kGroup : kPerIp;
    if (q.weekly && week + day_total + request > q.weekly) return has_total ? kWeeklyGroup : kWeeklyPerIp;
    if (q.monthly && month + day_total + request > q.monthly) return has_total ? kMonthlyGroup : kMonthlyPerIp;
    return "";
}

std::string window_lines(const Sequence& q) {
    std::string lines = "LOG_REFUSALS=1\r\n";
    if (q.weekly) lines += "WEEKLY_KB=" + std::to_string(q.weekly) + "\r\n";
    if (q.monthly) lines += "MONTHLY_KB=" + std::to_string(q.monthly) + "\r\n";
    return lines;
}

// Runs the sequence against the store that `store_lines` name; `put_past`
// lays a past day out in it and `day_total` reads today's total back.
void run_sequence(const Sequence& q, const std::string& store_lines,
                  const std::function<void(const CaseDir& dir, const std::string& day, long kib)>& put_past,
                  const std::function<long(const CaseDir& dir, const std::string& day)>& day_total) {
    SCOPED_TRACE(q.name);
    // Under Wine the gate's clock is the sequence's; natively today's.
    bool fixed = under_wine() && fs::exists("/usr/bin/faketime");
    long today = fixed ? serial_of(q.today) : serial_of(local_date());
    std::vector<std::string> clock;
    if (fixed) clock = {"/usr/bin/faketime", std::string(q.today) + " 12:00:00"};
    CaseDir dir;
    write_settings(dir, store_lines + window_lines(q), q.daily);
    for (const auto& [ago, kib] : q.past) put_past(dir, iso_of(today - ago), kib);
    long total = 0;
    bool has_total = false;
    int id = 0;
    std::vector<std::string> kinds;   // each refusal's kind, as its log line must say it
    for (long kib : q.requests) {
        std::string reply_id = std::to_string(++id);
        SCOPED_TRACE("request " + reply_id + " of " + std::to_string(kib) + " KiB on " + iso_of(today));
        std::string want = expected_reply(q, today, total, kib, has_total);
        ASSERT_EQ(run_program(dir.gate(), request(reply_id, kKey, file_of(dir, static_cast<size_t>(kib))),
                              env("IPDAILYLIM_GATE"), clock)
                      .status,
                  0);
        EXPECT_EQ(fs::exists(dir.reply(reply_id)) ? slurp(dir.reply(reply_id)) : "", want);
        if (want.empty()) total += kib, has_total = true;
        std::string text = want;
        if (!want.empty())
            kinds.push_back(std::string(text.find("group") != std::string::npos ? "group" : "per-ip") +
                            (text.find("Weekly") != std::string::npos    ? "-weekly"
                             : text.find("Monthly") != std::string::npos ? "-monthly"
                                                                         : ""));
    }
    EXPECT_EQ(day_total(dir, iso_of(today)), has_total ? total : -1)
        << "each allowed request counted once, in today's total";
    // Each refusal is on record with its kind: the day's, or its window's.
    std::string log = slurp(dir.stats_dir() / ("refused-" + iso_of(today) + ".log"));
    std::vector<std::string> logged;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n", at);
        std::string line = log.substr(at, end - at);
        size_t field = 0;
        for (int tabs = 0; tabs < 5 && field != std::string::npos; ++tabs) field = line.find('\t', field + 1);
        logged.push_back(line.substr(field + 1, line.find('\t', field + 1) - field - 1));
        at = end + 2;
    }
    EXPECT_EQ(logged, kinds);
}

void say_if_dates_are_today() {
    if (under_wine() && !fs::exists("/usr/bin/faketime"))
        printf("skipped: the sequences' own dates under Wine (no faketime); they run on today's\n");
}

TEST(Windows, SequencesAcrossTheEndsOfWeeksAndMonthsInTheFiles) {
    say_if_dates_are_today();
    for (const Sequence& q : kSequences)
        run_sequence(
            q, "",
            [](const CaseDir& dir, const std::string& day, long kib) {
                fs::create_directories(dir.stats_dir());
                spit(dir.stats_dir() / ("IPS-" + std::string(kKey) + "-" + day + ".ini"),
                     stats_bytes(std::to_string(kib)));
            },
            [](const CaseDir& dir, const std::string& day) {
                fs::path file = dir.stats_dir() / ("IPS-" + std::string(kKey) + "-" + day + ".ini");
                if (!fs::exists(file)) return -1L;
                std::string text = slurp(file);
                return std::stol(text.substr(text.find("DL=") + 3));
            });
}

TEST(Windows, SequencesAcrossTheEndsOfWeeksAndMonthsInEachDatabase) {
    say_if_dates_are_today();
    for_each_database("window sequences", [](const Database& db) {
        for (const Sequence& q : kSequences) {
            db.clear();
            run_sequence(
                q, db.setup_lines(),
                [&db](const CaseDir&, const std::string& day, long kib) { db.put(kKey, day, kib); },
                [&db](const CaseDir&, const std::string& day) {
                    std::string kib = db.counted(kKey, day);
                    return kib.empty() ? -1L : std::stol(kib);
                });
        }
    });
}

}  // namespace
