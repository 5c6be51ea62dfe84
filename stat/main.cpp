// IpDailyStat: what the gate's folder says, for the administrator. Run in the
// gate's current directory; it answers from the farm's table when the
// settings name one (STORE=odbc), else from the statistics files. It changes
// nothing except with --prune, --reset, --merge-local and --create-table,
// and the file that --html or --metrics names (--check's probe file goes
// again, and its tries of the table are rolled back). A folder, file or
// database it can't read ends it with status 1, never with a report of
// zeros; a malformed command line with status 2.
#include <string>

#include "core/ini_file.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/entry.h"
#include "platform/winops.h"
#include "stat/check.h"
#include "stat/dates.h"
#include "stat/document.h"
#include "stat/merge.h"
#include "stat/metrics.h"
#include "stat/names.h"
#include "stat/options.h"
#include "stat/output.h"
#include "stat/prune.h"
#include "stat/show.h"
#include "stat/store.h"

namespace {

// What the command asks of the store, once the settings are read and the
// store is open.
int run_command(const Options& opt, const std::string& cwd, StoreLink* link) {
    std::string stats_dir = stats_dir_of(cwd), settings_path = settings_path_of(cwd);
    if (stats_dir.empty() || settings_path.empty())
        return fail("the current directory " + shown(cwd) + " is too long for the gate's paths");
    SettingsDocument doc;
    read_settings_document(settings_path.c_str(), &doc);
    const GateSettings& settings = doc.settings;
    // The figures are written whatever the store does: the file says so.
    if (!opt.metrics.empty()) return write_metrics(opt, doc, stats_dir, link, IPDAILYLIM_VERSION);
    Stores store;
    std::string error;
    if (!open_stat_store(opt, settings, stats_dir, link, &store, &error)) return fail(error);
    if (opt.create_table) return store_create(store);
    if (opt.merge_local) return store_merge_local(store, opt.dry_run);
    if (opt.has_reset) {
        SettingsLimits limits;
        read_limits(doc, &limits);
        return store_reset(store, opt, limits);
    }
    if (opt.prune) {
        const char* window = "";
        long needed_from = first_day_windows_need(doc, today(), &window);
        return store_prune(store, opt.prune_days, opt.dry_run, needed_from, window);
    }
    return show(opt, store, doc);
}

}  // namespace

int utf8_main(int argc, char** argv) {
    Options opt;
    std::string error = parse_options(argc, argv, &opt);
    if (!error.empty()) return usage_error(error);
    Out out;
    if (opt.help) return out.line(kUsage), out.flush(), 0;
    if (opt.version) return out.line("IpDailyStat " IPDAILYLIM_VERSION "\n"), out.flush(), 0;

    char cwd[kPathRoom];
    if (!os_current_directory(cwd, sizeof cwd)) return fail("the current directory can't be read");
    StoreLink* link = new_store_link();
    int status = 0;
    if (opt.check) {
        int errors = 0;
        out.line(check_folder(cwd, opt.check_key, link, &errors));
        out.flush();
        status = errors ? 1 : 0;
    } else {
        status = run_command(opt, cwd, link);
    }
    end_store_link(link, status);
    return status;
}
