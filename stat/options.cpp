#include "stat/options.h"

#include "stat/dates.h"

const char kUsage[] =
    "usage: IpDailyStat [--date YYYY-MM-DD] [--top N] [--csv]\n"
    "       IpDailyStat --days N [--date YYYY-MM-DD] [--csv]\n"
    "       IpDailyStat --key KEY [--days N] [--date YYYY-MM-DD] [--csv]\n"
    "       IpDailyStat --html FILE [--date YYYY-MM-DD] [--top N] [--days N]\n"
    "       IpDailyStat --check [KEY]\n"
    "       IpDailyStat --reset KEY [--week | --month] [--dry-run]\n"
    "       IpDailyStat --prune DAYS [--dry-run]\n"
    "       IpDailyStat --create-table\n"
    "       IpDailyStat --merge-local [--dry-run]\n"
    "       IpDailyStat --metrics FILE [--metrics-top N]\n"
    "\n"
    "Run in the gate's folder (where IpDailyLim.ini and Daily_IP_Stat are). With\n"
    "STORE=odbc in the settings, every view, --reset and --prune work on the\n"
    "database's table, and --check tries the database too.\n"
    "  (no option)      today's keys, most KiB first, with their share of the daily limit\n"
    "  --date D         day D instead of today\n"
    "  --top N          only the N keys with the most KiB\n"
    "  --days N         one line for each of the last N days (at most 3660)\n"
    "  --key KEY        one key's history, one line a day (30 days unless --days)\n"
    "  --csv            the same rows as CSV\n"
    "  --html FILE      write a self-contained HTML page: top keys (10 unless --top) and\n"
    "                   the daily totals (30 days unless --days); prints nothing else\n"
    "  --check [KEY]    check the gate's folder: settings, server folder, statistics;\n"
    "                   one line a finding, exit status 1 on an error; with KEY, also\n"
    "                   which limit applies to it\n"
    "  --reset KEY      today's total for KEY back to 0, under the gate's lock\n"
    "  --week, --month  with --reset: every day of KEY's current week (or month) back\n"
    "                   to 0, so that its weekly (monthly) limit lets it download again\n"
    "  --prune DAYS     remove statistics files and the logs of days more than DAYS\n"
    "                   days ago (today's and yesterday's always stay) and temporaries\n"
    "                   of killed runs older than an hour\n"
    "  --merge-local    after an outage of the database: add the totals this server\n"
    "                   counted in Daily_IP_Stat meanwhile to the table, and remove them\n"
    "  --dry-run        with --prune, --reset or --merge-local: only show what would change\n"
    "  --metrics FILE   write today's figures to FILE (whole, in one step) in Prometheus'\n"
    "                   text format, for node_exporter's or windows_exporter's textfile\n"
    "                   collector; it says so when the store can't be reached\n"
    "  --metrics-top N  with --metrics: the bytes of the N keys with the most, a series each\n"
    "  --store files    the local Daily_IP_Stat even when the settings name a database\n"
    "                   (what a server counted while the database could not be used);\n"
    "                   --store odbc: the database that ODBC names, whatever STORE says\n"
    "  --create-table   create the settings' table in the database, for its engine\n"
    "                   (an existing table is left as it is)\n"
    "  --help, --version\n";

namespace {

bool parse_count(const std::string& text, long low, long high, long* out) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::stol(text);
    return *out >= low && *out <= high;
}

}  // namespace

namespace {

// One option `arg` with its `value`, into `opt`; `*i` past a key --check
// takes. The message of a malformed one, else "".
std::string take_option(const std::string& arg, const std::string& value, bool inline_value, int argc, char** argv,
                        int* i, Options* opt) {
    if (arg == "--date") {
        if (!parse_date(value, &opt->date)) return "--date takes a day as YYYY-MM-DD, not '" + value + "'";
        opt->has_date = true;
    } else if (arg == "--top") {
        if (!parse_count(value, 1, 999999, &opt->top)) return "--top takes a whole number from 1, not '" + value + "'";
    } else if (arg == "--days") {
        if (!parse_count(value, 1, kMaxDays, &opt->days))
            return "--days takes a whole number from 1 to " + std::to_string(kMaxDays) + ", not '" + value + "'";
    } else if (arg == "--html") {
        if (value.empty()) return "--html needs a file name";
        opt->html = value;
    } else if (arg == "--key") {
        if (value.empty()) return "--key needs a key";
        opt->key = value;
        opt->has_key = true;
    } else if (arg == "--reset") {
        if (value.empty()) return "--reset needs a key";
        opt->reset = value;
        opt->has_reset = true;
    } else if (arg == "--prune") {
        if (!parse_count(value, 0, 999999, &opt->prune_days)) return "--prune takes a number of days, not '" + value + "'";
        opt->prune = true;
    } else if (arg == "--check") {
        opt->check = true;
        if (!inline_value && *i + 1 < argc && argv[*i + 1][0] != '-') opt->check_key = argv[++*i];
    } else if (arg == "--store") {
        if (value != "files" && value != "odbc") return "--store takes files or odbc, not '" + value + "'";
        opt->store = value;
    } else if (arg == "--create-table") {
        opt->create_table = true;
    } else if (arg == "--merge-local") {
        opt->merge_local = true;
    } else if (arg == "--metrics") {
        if (value.empty()) return "--metrics needs a file name";
        opt->metrics = value;
    } else if (arg == "--metrics-top") {
        if (!parse_count(value, 1, 999999, &opt->metrics_top))
            return "--metrics-top takes a whole number from 1, not '" + value + "'";
    } else if (arg == "--week") {
        opt->reset_week = true;
    } else if (arg == "--month") {
        opt->reset_month = true;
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
    return "";
}

// The options that go together, and those that go alone.
std::string check_combination(const Options* opt) {
    bool view = opt->has_date || opt->top || opt->days || opt->csv || !opt->html.empty() || opt->has_key;
    int actions = opt->prune + opt->has_reset + opt->check + opt->create_table + opt->merge_local + !opt->metrics.empty();
    if (actions > 1 || (actions == 1 && view))
        return "--prune, --reset, --check, --create-table, --merge-local and --metrics each go alone";
    if (opt->metrics_top && opt->metrics.empty()) return "--metrics-top goes with --metrics FILE";
    if (!opt->store.empty() && (opt->check || opt->create_table || opt->merge_local || !opt->metrics.empty()))
        return "--store goes with a view, --reset or --prune";
    if (opt->dry_run && !opt->prune && !opt->has_reset && !opt->merge_local)
        return "--dry-run goes with --prune, --reset or --merge-local";
    if ((opt->reset_week || opt->reset_month) && !opt->has_reset) return "--week and --month go with --reset KEY";
    if (opt->reset_week && opt->reset_month) return "--reset takes --week or --month, not both";
    if (!opt->html.empty() && (opt->csv || opt->has_key)) return "--html writes the page alone: no --csv, no --key";
    if (opt->top && opt->days && opt->html.empty()) return "--top goes with the keys view or --html, not with --days";
    if (opt->top && opt->has_key) return "--top goes with the keys view, not with --key";
    return "";
}

}  // namespace

std::string parse_options(int argc, char** argv, Options* opt) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        size_t eq = arg.find('=');
        bool inline_value = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inline_value) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        bool takes_value = arg == "--date" || arg == "--top" || arg == "--days" || arg == "--html" ||
                           arg == "--prune" || arg == "--key" || arg == "--reset" || arg == "--store" ||
                           arg == "--metrics" || arg == "--metrics-top";
        if (takes_value && !inline_value) {
            if (i + 1 >= argc) return arg + " needs a value";
            value = argv[++i];
        } else if (!takes_value && inline_value) {
            return arg + " takes no value";
        }
        std::string error = take_option(arg, value, inline_value, argc, argv, &i, opt);
        if (!error.empty()) return error;
    }
    return check_combination(opt);
}

