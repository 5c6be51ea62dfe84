// Weekly and monthly limits beside the daily one: sequences of requests over
// past days that a week's or a month's end divides, against the statistics
// files and every database, natively and with the .exe under Wine. The
// gate's clock is moved to each sequence's date (faketime's library; natively
// with the dynamically linked build); without it the gate keeps the real
// date, so the same past days are laid out before today, and what each
// request must get is worked out here with the C library's calendar.
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "harness/e2e_support.h"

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
    // The gate's clock is the sequence's where it can be set; else today's.
    ClockedGate clocked;
    std::string why;
    bool fixed = clocked_gate(std::string(q.today) + " 12:00:00", &clocked, &why);
    long today = fixed ? serial_of(q.today) : serial_of(local_date());
    std::string program = fixed ? clocked.program : env("IPDAILYLIM_GATE");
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
        ASSERT_EQ(run_program(dir.gate(), request(reply_id, kKey, file_of(dir, static_cast<size_t>(kib))), program,
                              clocked.prefix)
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
    ClockedGate gate;
    std::string why;
    if (!clocked_gate("2027-01-01 12:00:00", &gate, &why))
        printf("skipped: the sequences' own dates (%s); they run on today's\n", why.c_str());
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


// Requests at set times, each with the reply it must get (scope "i"): a
// later day of a window counts as an earlier one does, in whichever order
// the runs come, and a day outside the window not at all.
struct TimedRequest {
    const char* at;   // the gate's clock, "YYYY-MM-DD HH:MM:SS"
    long kib;
    const char* want;
};
struct TimedSequence {
    const char* name;
    std::string limit_lines;
    std::vector<std::pair<std::string, long>> past;   // days laid out first, KiB
    std::vector<TimedRequest> requests;
};

const TimedSequence kTimedSequences[] = {
    {"a clock set back a day inside the week", "WEEKLY_KB=100\r\n", {},
     {{"2027-01-06 00:00:00", 60, ""}, {"2027-01-05 23:59:59", 60, kWeeklyPerIp}}},
    {"a later day of the month, in another week", "MONTHLY_KB=100\r\n", {},
     {{"2027-01-20 12:00:00", 60, ""}, {"2027-01-12 12:00:00", 60, kMonthlyPerIp}}},
    {"the next week's Monday is not this week's", "WEEKLY_KB=100\r\n", {},
     {{"2027-01-11 12:00:00", 60, ""}, {"2027-01-10 12:00:00", 60, ""}}},
    // Two days before the later one: the sums it kept of its past days are
    // made again once the earlier day has added to them.
    {"an earlier day's adds between a later day's", "WEEKLY_KB=100\r\n", {},
     {{"2027-01-07 12:00:00", 30, ""},
      {"2027-01-05 12:00:00", 30, ""},
      {"2027-01-05 12:00:01", 30, ""},
      {"2027-01-07 12:00:02", 20, kWeeklyPerIp},
      {"2027-01-07 12:00:03", 10, ""}}},
    // Window limits past 2^31 - 1 KiB: a month of more than 2 TiB.
    {"a month's limit past 32 bits", "MONTHLY_KB=3000000005\r\n",
     {{"2027-01-05", 1500000000}, {"2027-01-06", 1500000000}},
     {{"2027-01-20 12:00:00", 10, kMonthlyPerIp}, {"2027-01-20 12:00:01", 5, ""}, {"2027-01-20 12:00:02", 1, kMonthlyPerIp}}},
    {"a week's limit of 2^31 KiB", "WEEKLY_KB=2147483648\r\n", {},
     {{"2027-01-06 12:00:00", 60, ""}, {"2027-01-07 12:00:00", 60, ""}}},
};

// Runs `q` against the store that `store_lines` name; `put_past` lays a day
// out and `stored` reads a day's total back (-1 for none).
void run_timed(const TimedSequence& q, const std::string& store_lines,
               const std::function<void(const CaseDir& dir, const std::string& day, long kib)>& put_past,
               const std::function<long(const CaseDir& dir, const std::string& day)>& stored) {
    SCOPED_TRACE(q.name);
    CaseDir dir;
    write_settings(dir, store_lines + "LOG_REFUSALS=1\r\n" + q.limit_lines, 2000000000);
    for (const auto& [day, kib] : q.past) put_past(dir, day, kib);
    std::map<std::string, long> allowed;
    int id = 0;
    for (const TimedRequest& r : q.requests) {
        std::string reply_id = std::to_string(++id), why;
        SCOPED_TRACE("request " + reply_id + " of " + std::to_string(r.kib) + " KiB at " + r.at);
        ClockedGate gate;
        ASSERT_TRUE(clocked_gate(r.at, &gate, &why)) << why;
        ASSERT_EQ(run_program(dir.gate(), request(reply_id, kKey, file_of(dir, static_cast<size_t>(r.kib)), "i"),
                              gate.program, gate.prefix)
                      .status,
                  0);
        EXPECT_EQ(fs::exists(dir.reply(reply_id)) ? slurp(dir.reply(reply_id)) : "", r.want);
        if (std::string(r.want).empty()) allowed[std::string(r.at).substr(0, 10)] += r.kib;
    }
    for (const auto& [day, kib] : allowed) {
        long past = 0;
        for (const auto& [past_day, past_kib] : q.past)
            if (past_day == day) past = past_kib;
        EXPECT_EQ(stored(dir, day), past + kib) << day << ": each allowed request counted once, on its own day";
    }
    // The refusal log says the window's limit as the settings give it.
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(dir.stats_dir(), none)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("refused-", 0) != 0) continue;
        std::string line = slurp(entry.path()), limit = q.limit_lines.substr(q.limit_lines.find('=') + 1);
        limit = limit.substr(0, limit.find('\r'));
        EXPECT_NE(line.find("\t" + limit + "\t"), std::string::npos) << line;
    }
}

bool can_set_clocks() {
    ClockedGate gate;
    std::string why;
    if (clocked_gate("2027-01-01 12:00:00", &gate, &why)) return true;
    printf("skipped: requests at set times: %s\n", why.c_str());
    return false;
}

long files_total(const CaseDir& dir, const std::string& day) {
    fs::path file = dir.stats_dir() / ("IPS-" + std::string(kKey) + "-" + day + ".ini");
    return fs::exists(file) ? read_dl_strictly(file) : -1;
}

void put_file_day(const CaseDir& dir, const std::string& day, long kib) {
    fs::create_directories(dir.stats_dir());
    spit(dir.stats_dir() / ("IPS-" + std::string(kKey) + "-" + day + ".ini"), stats_bytes(std::to_string(kib)));
}

TEST(Windows, EveryDayOfTheWindowCountsInTheFiles) {
    if (!can_set_clocks()) return;
    for (const TimedSequence& q : kTimedSequences) run_timed(q, "", put_file_day, files_total);
}

TEST(Windows, EveryDayOfTheWindowCountsInEachDatabase) {
    if (!can_set_clocks()) return;
    for_each_database("requests at set times", [](const Database& db) {
        for (const TimedSequence& q : kTimedSequences) {
            db.clear();
            run_timed(
                q, db.setup_lines(), [&db](const CaseDir&, const std::string& day, long kib) { db.put(kKey, day, kib); },
                [&db](const CaseDir&, const std::string& day) {
                    std::string kib = db.counted(kKey, day);
                    return kib.empty() ? -1L : std::stol(kib);
                });
        }
    });
}

// A trigger that holds each add to the key's row of `day` for 0.7 s inside
// its transaction, as a slow database would; and its removal.
void hold_adds_of_day(const Database& db, const std::string& day, bool on) {
    bool pg = db.engine == "postgresql";
    if (!on) {
        (void)db.sql(pg ? "DROP TRIGGER ipdl_held ON ipdailylim_usage; DROP FUNCTION ipdl_held()"
                        : "DROP TRIGGER ipdl_held_insert; DROP TRIGGER ipdl_held_update");
        return;
    }
    if (pg) {
        (void)db.sql("CREATE FUNCTION ipdl_held() RETURNS trigger AS $$ BEGIN IF NEW.day = DATE '" + day +
                     "' THEN PERFORM pg_sleep(0.7); END IF; RETURN NEW; END $$ LANGUAGE plpgsql; "
                     "CREATE TRIGGER ipdl_held BEFORE INSERT OR UPDATE ON ipdailylim_usage FOR EACH ROW "
                     "EXECUTE FUNCTION ipdl_held()");
        return;
    }
    for (const char* event : {"insert", "update"})
        (void)db.sql(std::string("CREATE TRIGGER ipdl_held_") + event + " BEFORE " + event +
                     " ON ipdailylim_usage FOR EACH ROW SET @ipdl = IF(NEW.day = '" + day + "', SLEEP(0.7), 0)");
}

// True once a statement of the database sleeps in that trigger.
bool add_is_held(const Database& db) {
    std::string sql = db.engine == "postgresql"
                          ? "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"
                          : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep'";
    for (int i = 0; i < 200; ++i) {
        if (std::atoi(db.sql(sql).c_str()) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A run at 23:59:59 whose add is still open when a run at 00:00:00 of the
// same week asks: the second waits for the first, so the week's limit holds
// (one of the two 60-KiB requests under 100), and neither falls back.
TEST(Windows, AnAddOpenAtMidnightHoldsTheNextDaysRun) {
    if (!can_set_clocks()) return;
    for_each_database("a run held across midnight", [](const Database& db) {
        ClockedGate before, after;
        std::string why;
        ASSERT_TRUE(clocked_gate("2027-01-05 23:59:59", &before, &why) && clocked_gate("2027-01-06 00:00:00", &after, &why));
        for (bool first_of_day : {true, false}) {
            SCOPED_TRACE(first_of_day ? "each run the day's first" : "the first day's row there before");
            // A machine too busy for the case (the first run fell back, or its
            // add was over before it was seen held) tries it again.
            std::unique_ptr<CaseDir> dir;
            RunResult next{-1, ""};
            for (int attempt = 0; attempt < 3; ++attempt) {
                db.clear();
                if (!first_of_day) db.put(kKey, "2027-01-05", 0);
                dir.reset(new CaseDir);
                write_settings(*dir, db.setup_lines("WEEKLY_KB=100\r\n"), 1000);
                hold_adds_of_day(db, "2027-01-05", true);
                pid_t held = start_program(dir->gate(), request("1", kKey, file_of(*dir, 60), "i"), -1, before.program,
                                           before.prefix);
                bool sleeping = add_is_held(db);
                next = run_program(dir->gate(), request("2", kKey, file_of(*dir, 60), "i"), after.program, after.prefix);
                EXPECT_EQ(wait_program(held), 0);
                hold_adds_of_day(db, "2027-01-05", false);
                if (sleeping && !fs::exists(dir->stats_dir())) break;
                printf("note: attempt %d not held as the case needs (seen sleeping: %d; a run fell back: %d)\n", attempt + 1,
                       sleeping, fs::exists(dir->stats_dir()) ? 1 : 0);
                next.status = -1;
            }
            ASSERT_NE(next.status, -1) << "in three attempts the first run's add was never held, or a run fell back";
            const CaseDir& d = *dir;
            EXPECT_EQ(next.status, 0);
            EXPECT_FALSE(fs::exists(d.reply("1"))) << "the first run was allowed";
            EXPECT_EQ(fs::exists(d.reply("2")) ? slurp(d.reply("2")) : "", kWeeklyPerIp);
            EXPECT_EQ(db.counted(kKey, "2027-01-05"), "60");
            EXPECT_EQ(db.counted(kKey, "2027-01-06"), "");
        }
    });
}

// Parallel runs either side of midnight, of random sizes, on one key: the
// week's total never passes its limit, in the files and in each database,
// and is exactly what was allowed. Over the table a run that can't use it
// (a machine too busy for the bound) refuses, so no fallback counts
// elsewhere; a commit sent and not confirmed in time is taken as counted
// and let through, the side that can't count twice, so its KiB may be
// missing from the table and may pass the limit: the store log says which.
void parallel_across_midnight(const std::string& store_lines, const std::function<long(const CaseDir&)>& stored) {
    std::mt19937 rng(20270105);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CaseDir dir;
        write_settings(dir, store_lines + "WEEKLY_KB=100\r\n", 1000);
        std::vector<std::pair<pid_t, long>> runs;
        std::uniform_int_distribution<long> size(1, 20);
        for (int i = 0; i < 16; ++i) {
            ClockedGate gate;
            std::string why;
            ASSERT_TRUE(clocked_gate(i % 2 ? "2027-01-06 00:00:00" : "2027-01-05 23:59:59", &gate, &why));
            long kib = size(rng);
            runs.push_back({start_program(dir.gate(), request(std::to_string(i), kKey, file_of(dir, static_cast<size_t>(kib)), "i"),
                                          -1, gate.program, gate.prefix),
                            kib});
        }
        long allowed = 0;
        for (int i = 0; i < static_cast<int>(runs.size()); ++i) {
            EXPECT_EQ(wait_program(runs[i].first), 0);
            if (!fs::exists(dir.reply(std::to_string(i)))) allowed += runs[i].second;
        }
        long unconfirmed = 0;   // the KiB of the store log's "counted" lines
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(dir.stats_dir(), none)) {
            if (entry.path().filename().string().rfind("store-", 0) != 0) continue;
            std::istringstream lines(slurp(entry.path()));
            for (std::string line; std::getline(lines, line);) {
                std::vector<std::string> fields;
                std::istringstream cells(line);
                for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
                if (fields.size() > 3 && fields[3] == "counted") unconfirmed += std::stol(fields[2]);
            }
        }
        if (unconfirmed) printf("note: %ld KiB went unconfirmed on a busy machine\n", unconfirmed);
        long kib = stored(dir);
        EXPECT_LE(allowed - unconfirmed, 100) << "the week's limit held";
        EXPECT_LE(kib, allowed) << "each allowed request counted once at most";
        EXPECT_GE(kib, allowed - unconfirmed) << "each confirmed request counted";
    }
}

TEST(Windows, ParallelRunsAcrossMidnightKeepTheWeek) {
    if (!can_set_clocks()) return;
    {
        SCOPED_TRACE("files");
        parallel_across_midnight("", [](const CaseDir& dir) {
            long sum = 0;
            for (const char* day : {"2027-01-05", "2027-01-06"}) sum += std::max(files_total(dir, day), 0L);
            return sum;
        });
    }
    for_each_database("parallel runs across midnight", [](const Database& db) {
        parallel_across_midnight(db.setup_lines("STORE_FALLBACK=refuse\r\n"), [&db](const CaseDir&) {
            std::string kib = db.sql("SELECT COALESCE(SUM(kib), 0) FROM ipdailylim_usage");
            db.clear();
            return std::atol(kib.c_str());
        });
    });
}

}  // namespace
