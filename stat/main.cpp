// IpDailyStat: what the gate's folder says, for the administrator. Run in the
// gate's current directory; it changes nothing there except with --prune and
// --reset. A folder or file it can't read ends it with status 1, never with a
// report of zeros; a malformed command line with status 2.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gate/accounting.h"
#include "gate/limits.h"
#include "gate/settings.h"
#include "gate/text.h"
#include "platform/entry.h"
#include "platform/ini.h"
#include "platform/winops.h"
#include "stat/check.h"
#include "stat/report.h"
#include "stat/scan.h"

namespace {

constexpr char kUsage[] =
    "usage: IpDailyStat [--date YYYY-MM-DD] [--top N] [--csv]\n"
    "       IpDailyStat --days N [--date YYYY-MM-DD] [--csv]\n"
    "       IpDailyStat --key KEY [--days N] [--date YYYY-MM-DD] [--csv]\n"
    "       IpDailyStat --html FILE [--date YYYY-MM-DD] [--top N] [--days N]\n"
    "       IpDailyStat --check [KEY]\n"
    "       IpDailyStat --reset KEY [--dry-run]\n"
    "       IpDailyStat --prune DAYS [--dry-run]\n"
    "\n"
    "Run in the gate's folder (where IpDailyLim.ini and Daily_IP_Stat are).\n"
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
    "  --prune DAYS     remove statistics files and refusal logs of days more than DAYS\n"
    "                   days ago (today's and yesterday's always stay) and temporaries\n"
    "                   of killed runs older than an hour\n"
    "  --dry-run        with --prune or --reset: only show what would change\n"
    "  --help, --version\n";

constexpr long kMaxDays = 3660;
constexpr int64_t kOldTemporarySeconds = 3600;

struct Options {
    bool has_date = false;
    CivilDate date{};
    long top = 0;       // 0: the view's default
    long days = 0;      // 0: the view's default
    bool csv = false;
    std::string html;
    std::string key;
    bool has_key = false;
    bool check = false;
    std::string check_key;   // --check KEY: which limit applies to it
    std::string reset;
    bool has_reset = false;
    bool prune = false;
    long prune_days = 0;
    bool dry_run = false;
    bool help = false;
    bool version = false;
};

// Output in pieces of whole lines, so a long listing never waits in memory.
struct Out {
    std::string buffer;
    void line(const std::string& text) {
        buffer += text;
        if (buffer.size() >= 64 * 1024) flush();
    }
    void line(const char* head, const char* name) {
        buffer.append(head).append(name).push_back('\n');
        if (buffer.size() >= 64 * 1024) flush();
    }
    void flush() {
        os_write_stdout(buffer.data(), buffer.size());
        buffer.clear();
    }
};

int fail(const std::string& message) {
    std::string text = "IpDailyStat: " + message + "\n";
    os_write_stderr(text.data(), text.size());
    return 1;
}

int usage_error(const std::string& message) {
    std::string text = "IpDailyStat: " + message + " (see --help)\n";
    os_write_stderr(text.data(), text.size());
    return 2;
}

bool parse_count(const std::string& text, long low, long high, long* out) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::stol(text);
    return *out >= low && *out <= high;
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
        bool takes_value = arg == "--date" || arg == "--top" || arg == "--days" || arg == "--html" ||
                           arg == "--prune" || arg == "--key" || arg == "--reset";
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
            if (!inline_value && i + 1 < argc && argv[i + 1][0] != '-') opt->check_key = argv[++i];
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
    bool view = opt->has_date || opt->top || opt->days || opt->csv || !opt->html.empty() || opt->has_key;
    int actions = opt->prune + opt->has_reset + opt->check;
    if (actions > 1 || (actions == 1 && view)) return "--prune, --reset and --check each go alone";
    if (opt->dry_run && !opt->prune && !opt->has_reset) return "--dry-run goes with --prune or --reset";
    if (!opt->html.empty() && (opt->csv || opt->has_key)) return "--html writes the page alone: no --csv, no --key";
    if (opt->top && opt->days && opt->html.empty()) return "--top goes with the keys view or --html, not with --days";
    if (opt->top && opt->has_key) return "--top goes with the keys view, not with --key";
    return "";
}

LocalDate now() {
    LocalDate d;
    os_local_date(&d);
    return d;
}

long today() {
    LocalDate d = now();
    return days_from_civil({d.year, d.month, d.day});
}

std::string timestamp() {
    LocalDate d = now();
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return text;
}

// Keys kept once each, in chunks of one arena, never one allocation each.
struct NameArena {
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t used = kChunk;
    static constexpr size_t kChunk = 64 * 1024;
    std::string_view keep(std::string_view name) {
        if (name.size() > kChunk) return {};
        if (used + name.size() > kChunk) {
            chunks.emplace_back(new char[kChunk]);
            used = 0;
        }
        char* at = chunks.back().get() + used;
        memcpy(at, name.data(), name.size());
        used += name.size();
        return std::string_view(at, name.size());
    }
};

// What --prune removes: for each encoded key the days of its statistics
// files before `oldest_kept` (a name is its key and its day, so the names
// need not be kept), and by name the refusal logs of those days and the
// temporaries older than an hour.
struct Prunable {
    NameArena keys_arena;
    std::unordered_map<std::string_view, std::vector<int32_t>> days_of_key;
    std::vector<std::string> others;
};

bool collect_prunable(const std::string& stats_dir, long oldest_kept, Prunable* p) {
    return list_names(stats_dir, [&](const char* name, bool is_dir) {
        if (is_dir) return;
        long day = 0;
        size_t n = strlen(name);
        if (stats_name_day(name, n, &day)) {
            if (day >= oldest_kept) return;
            std::string_view key(name + 4, n - 4 - 15);
            auto it = p->days_of_key.find(key);
            if (it == p->days_of_key.end()) it = p->days_of_key.emplace(p->keys_arena.keep(key), std::vector<int32_t>()).first;
            it->second.push_back(static_cast<int32_t>(day));
            return;
        }
        bool old = parse_refusal_log_name(name, &day) && day < oldest_kept;
        if (!old && is_temporary_name(name)) {
            int64_t age = 0;
            old = os_seconds_since_write((stats_dir + "\\" + name).c_str(), &age) && age > kOldTemporarySeconds;
        }
        if (old) p->others.push_back(name);
    });
}

// "IPS-<encoded key>-YYYY-MM-DD.ini" into `out`; `date` is the day's text.
void stats_file_name(std::string_view encoded, const std::string& date, std::string* out) {
    out->assign("IPS-").append(encoded).append("-").append(date).append(".ini");
}

// The text of each day met, made once: a prune names many files of few days.
const std::string& day_text(long day, std::map<long, std::string>* texts) {
    auto it = texts->find(day);
    if (it == texts->end()) it = texts->emplace(day, format_day(day)).first;
    return it->second;
}

int prune(const std::string& stats_dir, long older_than, bool dry_run) {
    // A gate in another time zone may still be writing yesterday's file.
    long oldest_kept = today() - std::max(older_than, 1L);
    Prunable p;
    if (!collect_prunable(stats_dir, oldest_kept, &p)) return fail("can't read the statistics folder " + stats_dir);
    std::vector<std::string_view> keys;
    for (auto& entry : p.days_of_key) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    std::sort(p.others.begin(), p.others.end());

    std::string lock_path = stats_dir + "\\" + kLockFileName;
    size_t count = 0, failures = 0;
    Out out;
    std::string name;
    std::map<long, std::string> dates;
    auto remove = [&](const std::string& file) {
        if (dry_run) {
            out.line("would remove ", file.c_str());
            ++count;
        } else if (os_delete_file((stats_dir + "\\" + file).c_str())) {
            out.line("removed ", file.c_str());
            ++count;
        } else {
            out.flush();
            (void)fail("could not remove " + file);
            ++failures;
        }
    };
    for (std::string_view encoded : keys) {
        std::vector<int32_t>& days = p.days_of_key[encoded];
        std::sort(days.begin(), days.end());
        // The gate's lock for the key, taken once for all its files, so no
        // run is midway through one. Only the gate makes the lock file.
        std::string key;
        uint32_t slot = 0;
        OsFile lock = kNoFile;
        if (!dry_run && decode_key(std::string(encoded), &key)) {
            slot = lock_slot(key.c_str());
            lock = os_lock_slot(lock_path.c_str(), slot, kLockWaitMs, false);
        }
        for (int32_t day : days) {
            const std::string& date = day_text(day, &dates);
            if (dry_run) {   // the common listing, written straight out in one piece
                out.buffer.append("would remove IPS-").append(encoded).append("-").append(date).append(".ini\n");
                if (out.buffer.size() >= 64 * 1024) out.flush();
                ++count;
            } else {
                stats_file_name(encoded, date, &name);
                remove(name);
            }
        }
        if (lock != kNoFile) os_unlock_slot(lock, slot);
    }
    for (const std::string& other : p.others) remove(other);
    out.line(std::to_string(count) + (count == 1 ? " file " : " files ") + (dry_run ? "would be removed" : "removed") +
             "\n");
    out.flush();
    return failures ? 1 : 0;
}

int reset(const std::string& cwd, const std::string& stats_dir, const std::string& key, bool dry_run) {
    LocalDate date = now();
    char path[kPathRoom];
    if (!make_stats_path(cwd.c_str(), key.c_str(), date, path)) return fail("the key is too long to have a statistics file");
    Out out;
    if (os_entry_kind(path, nullptr) == EntryKind::absent) {
        out.line("nothing to reset: " + key + " has no total today\n");
        out.flush();
        return 0;
    }
    std::string lock_path = stats_dir + "\\" + kLockFileName;
    uint32_t slot = lock_slot(key.c_str());
    OsFile lock = dry_run ? kNoFile : os_lock_slot(lock_path.c_str(), slot, kLockWaitMs, false);
    IniFile file;
    ini_load(path, &file);
    int status = 0;
    if (file.read != ReadResult::ok) {
        status = fail(std::string("can't read ") + path);
    } else {
        char dl[64];
        ini_get(file, "DAILY", "DL", "0", dl, sizeof dl);
        std::string change = key + ": " + std::to_string(read_decimal(dl)) + " KiB today -> 0\n";
        if (dry_run) {
            out.line("would reset " + change);
        } else {
            char temp[kPathRoom];
            make_temp_path(stats_dir.c_str(), slot, lock != kNoFile, temp);
            if (ini_store(path, temp, file, "DAILY", "DL", "0", false))
                out.line("reset " + change);
            else
                status = fail(std::string("could not write ") + path);
        }
    }
    if (lock != kNoFile) os_unlock_slot(lock, slot);
    out.flush();
    return status;
}

// The page goes only where a plain file may: never over a device, a folder
// or through a link; an existing file keeps its mode.
int write_page(const std::string& path, const std::string& page) {
    uint32_t mode = 0;
    EntryKind kind = os_entry_kind(path.c_str(), &mode);
    if (kind != EntryKind::absent && kind != EntryKind::file)
        return fail("refusing to write " + path + ": it is not a plain file");
    std::string temp = path + ".~" + std::to_string(os_process_id());
    if (!os_replace_file(path.c_str(), temp.c_str(), page.data(), page.size(), false))
        return fail("could not write " + path);
    if (kind == EntryKind::file) (void)os_set_mode(path.c_str(), mode);   // the page is written; its mode is a nicety
    return 0;
}

// The [LIMITS] entries, read once, for the limit of each key shown.
struct LimitTable {
    std::vector<LimitEntry> entries;
    int32_t daily_limit_kb;
    int64_t limit_of(const std::string& key) const {
        if (entries.empty()) return daily_limit_kb;   // the common folder: one limit for all
        KeyForLimits k = key_for_limits(key.c_str());
        KeyLimit best{false, daily_limit_kb, 0, -1};
        bool exact = false;
        for (const LimitEntry& e : entries) consider_entry(k, e, &best, &exact);
        // An exempt key is shown against no limit: nothing of it is counted.
        return best.unlimited ? kUnlimitedKib : best.limit_kb;
    }
};

int show(const Options& opt, const std::string& stats_dir, const GateSettings& settings, const IniFile& settings_text) {
    if (os_entry_kind(stats_dir.c_str(), nullptr) == EntryKind::absent)
        return fail("no statistics folder at " + stats_dir +
                    ": nothing counted yet, or not the gate's folder (run it where IpDailyLim.ini is)");
    int64_t limit = settings.daily_limit_kb;
    LimitTable table{{}, settings.daily_limit_kb};
    each_limit_entry(
        settings_text.text, settings_text.len,
        [](const LimitEntry& e, void* context) { static_cast<LimitTable*>(context)->entries.push_back(e); }, &table);
    LimitOf limit_of = [&table](const std::string& key) { return table.limit_of(key); };
    long day = opt.has_date ? days_from_civil(opt.date) : today();
    std::string error, text;
    if (opt.has_key) {
        std::vector<HistoryRow> rows;
        if (!key_history(stats_dir, opt.key, day, static_cast<int>(opt.days ? opt.days : 30), &rows, &error))
            return fail(error);
        text = opt.csv ? history_csv(opt.key, rows, limit_of(opt.key)) : history_table(opt.key, rows, limit_of(opt.key));
    } else if (!opt.html.empty() || opt.days) {
        long count = opt.days ? opt.days : 30;
        FolderView view;
        if (!scan_view(stats_dir, day, !opt.html.empty(), day - count + 1, day, limit_of, &view, &error))
            return fail(error);
        if (!opt.html.empty()) {
            size_t keys_total = view.keys.size();
            size_t top = static_cast<size_t>(opt.top ? opt.top : 10);
            if (view.keys.size() > top) view.keys.resize(top);
            PageInfo info{timestamp(), stats_dir, limit, keys_total};
            return write_page(opt.html, html_page(view.keys, day, view.days, info));
        }
        text = opt.csv ? days_csv(view.days) : days_table(view.days, limit, view.notes);
    } else {
        FolderView view;
        if (!scan_view(stats_dir, day, true, day + 1, day, limit_of, &view, &error)) return fail(error);
        size_t keys_total = view.keys.size();
        if (opt.top && view.keys.size() > static_cast<size_t>(opt.top)) view.keys.resize(static_cast<size_t>(opt.top));
        text = opt.csv ? keys_csv(view.keys, day) : keys_table(view.keys, day, limit, keys_total, view.notes);
    }
    Out out;
    out.line(text);
    out.flush();
    return 0;
}

}  // namespace

int utf8_main(int argc, char** argv) {
    Options opt;
    std::string error = parse_options(argc, argv, &opt);
    if (!error.empty()) return usage_error(error);
    Out out;
    if (opt.help) return out.line(kUsage), out.flush(), 0;
    if (opt.version) return out.line("IpDailyStat 1.6.0\n"), out.flush(), 0;

    char cwd[kPathRoom];
    if (!os_current_directory(cwd, sizeof cwd)) return fail("the current directory can't be read");
    std::string stats_dir = std::string(cwd) + "\\Daily_IP_Stat";
    if (opt.check) {
        int errors = 0;
        out.line(check_folder(cwd, opt.check_key, &errors));
        out.flush();
        return errors ? 1 : 0;
    }
    if (opt.prune) return prune(stats_dir, opt.prune_days, opt.dry_run);
    if (opt.has_reset) return reset(cwd, stats_dir, opt.reset, opt.dry_run);
    IniFile settings_text;   // kept for the keys' own limits
    GateSettings settings = read_settings_text((std::string(cwd) + "\\IpDailyLim.ini").c_str(), nullptr, &settings_text);
    return show(opt, stats_dir, settings, settings_text);
}
