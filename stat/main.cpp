// IpDailyStat: what the gate's folder says, for the administrator. Run in the
// gate's current directory; it changes nothing there except with --prune.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gate/accounting.h"
#include "gate/settings.h"
#include "platform/entry.h"
#include "stat/report.h"

namespace {

constexpr char kUsage[] =
    "usage: IpDailyStat [--date YYYY-MM-DD] [--top N] [--days N] [--csv] [--html FILE]\n"
    "       IpDailyStat --prune DAYS [--dry-run]\n"
    "\n"
    "Run in the gate's folder (where IpDailyLim.ini and Daily_IP_Stat are).\n"
    "  (no option)      today's keys, most KiB first, with their share of the daily limit\n"
    "  --date D         the keys of day D instead of today\n"
    "  --top N          only the N keys with the most KiB\n"
    "  --days N         one line for each of the last N days: keys, total KiB, keys at the limit\n"
    "  --csv            the same rows as CSV\n"
    "  --html FILE      write a self-contained HTML page: top keys and the last 30 days\n"
    "  --prune DAYS     remove the statistics files of days more than DAYS days ago\n"
    "  --dry-run        with --prune: only list what would be removed\n"
    "  --help, --version\n";

struct Options {
    bool has_date = false;
    CivilDate date{};
    long top = 0;       // 0: every key
    long days = 0;      // 0: the keys view
    bool csv = false;
    std::string html;
    bool prune = false;
    long prune_days = 0;
    bool dry_run = false;
    bool help = false;
    bool version = false;
};

int usage_error(const std::string& message) {
    fprintf(stderr, "IpDailyStat: %s (see --help)\n", message.c_str());
    return 2;
}

bool parse_count(const std::string& text, long low, long* out) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::stol(text);
    return *out >= low;
}

// Fills `opt`; on a malformed command line returns the message to show.
std::string parse_options(int argc, char** argv, Options* opt) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        size_t eq = arg.find('=');
        bool inline_value = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inline_value) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        bool takes_value = arg == "--date" || arg == "--top" || arg == "--days" || arg == "--html" || arg == "--prune";
        if (takes_value && !inline_value) {
            if (i + 1 >= argc) return arg + " needs a value";
            value = argv[++i];
        } else if (!takes_value && inline_value) {
            return arg + " takes no value";
        }
        if (arg == "--date") {
            if (!parse_date(value, &opt->date)) return "--date takes a day as YYYY-MM-DD, not '" + value + "'";
            opt->has_date = true;
        } else if (arg == "--top") {
            if (!parse_count(value, 1, &opt->top)) return "--top takes a whole number from 1, not '" + value + "'";
        } else if (arg == "--days") {
            if (!parse_count(value, 1, &opt->days)) return "--days takes a whole number from 1, not '" + value + "'";
        } else if (arg == "--html") {
            if (value.empty()) return "--html needs a file name";
            opt->html = value;
        } else if (arg == "--prune") {
            if (!parse_count(value, 0, &opt->prune_days)) return "--prune takes a number of days, not '" + value + "'";
            opt->prune = true;
        } else if (arg == "--csv") {
            opt->csv = true;
        } else if (arg == "--dry-run") {
            opt->dry_run = true;
        } else if (arg == "--help" || arg == "-h") {
            opt->help = true;
        } else if (arg == "--version") {
            opt->version = true;
        } else {
            return "unknown option '" + arg + "'";
        }
    }
    if (opt->dry_run && !opt->prune) return "--dry-run goes with --prune";
    if (opt->prune && (opt->has_date || opt->top || opt->days || opt->csv || !opt->html.empty()))
        return "--prune goes alone, or with --dry-run";
    return "";
}

long today() {
    LocalDate d;
    os_local_date(&d);
    return days_from_civil({d.year, d.month, d.day});
}

int prune(StatsFolder& folder, long older_than, bool dry_run) {
    std::string lock_path = folder.dir + "\\" + kLockFileName;
    std::sort(folder.files.begin(), folder.files.end(),
              [](const StatsFile& a, const StatsFile& b) { return a.name < b.name; });
    size_t count = 0;
    long oldest_kept = today() - older_than;   // the date is read once, not for every file
    for (const StatsFile& f : folder.files) {
        if (f.day >= oldest_kept) continue;
        std::string path = folder.dir + "\\" + f.name;
        if (dry_run) {
            printf("would remove %s\n", f.name.c_str());
            ++count;
            continue;
        }
        // The gate's lock for this key, so no run is midway through this file.
        // Only the gate makes the lock file: one made here, perhaps by root,
        // could be one the FTP server's account can't lock.
        uint32_t slot = lock_slot(f.key.c_str());
        OsFile lock = os_lock_slot(lock_path.c_str(), slot, kLockWaitMs, false);
        bool removed = os_delete_file(path.c_str());
        if (lock != kNoFile) os_unlock_slot(lock, slot);
        if (removed) {
            printf("removed %s\n", f.name.c_str());
            ++count;
        } else {
            fprintf(stderr, "IpDailyStat: could not remove %s\n", f.name.c_str());
        }
    }
    printf("%zu %s %s\n", count, count == 1 ? "file" : "files", dry_run ? "would be removed" : "removed");
    return 0;
}

}  // namespace

int utf8_main(int argc, char** argv) {
    Options opt;
    std::string error = parse_options(argc, argv, &opt);
    if (!error.empty()) return usage_error(error);
    if (opt.help) return fputs(kUsage, stdout), 0;
    if (opt.version) return puts("IpDailyStat 1.6.0"), 0;

    char cwd[kPathRoom];
    if (!os_current_directory(cwd, sizeof cwd)) {
        fprintf(stderr, "IpDailyStat: the current directory can't be read\n");
        return 1;
    }
    GateSettings settings = read_settings((std::string(cwd) + "\\IpDailyLim.ini").c_str());
    StatsFolder folder;
    (void)scan_folder(std::string(cwd) + "\\Daily_IP_Stat", &folder);  // no folder: nothing counted yet
    if (opt.prune) return prune(folder, opt.prune_days, opt.dry_run);

    long day = opt.has_date ? days_from_civil(opt.date) : today();
    int64_t limit = settings.daily_limit_kb;
    if (!opt.html.empty()) {
        std::vector<KeyRow> top = keys_of_day(folder, day);
        if (top.size() > static_cast<size_t>(opt.top ? opt.top : 10)) top.resize(opt.top ? opt.top : 10);
        std::string page = html_page(top, day, day_totals(folder, day, 30, limit), limit);
        std::string temp = opt.html + ".~" + std::to_string(os_process_id());
        if (!os_replace_file(opt.html.c_str(), temp.c_str(), page.data(), page.size(), false)) {
            fprintf(stderr, "IpDailyStat: could not write %s\n", opt.html.c_str());
            return 1;
        }
        if (!opt.csv && !opt.days && !opt.top) return 0;
    }
    std::string out;
    if (opt.days) {
        std::vector<DayRow> rows = day_totals(folder, day, static_cast<int>(opt.days), limit);
        out = opt.csv ? days_csv(rows) : days_table(rows, limit, folder.skipped);
    } else {
        std::vector<KeyRow> rows = keys_of_day(folder, day);
        if (opt.top && rows.size() > static_cast<size_t>(opt.top)) rows.resize(static_cast<size_t>(opt.top));
        out = opt.csv ? keys_csv(rows, day, limit) : keys_table(rows, day, limit, folder.skipped);
    }
    fputs(out.c_str(), stdout);
    return 0;
}
