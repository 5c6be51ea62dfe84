// IpDailyStat: what the gate's folder says, for the administrator. Run in the
// gate's current directory; it changes nothing there except with --prune and
// --reset. A folder or file it can't read ends it with status 1, never with a
// report of zeros; a malformed command line with status 2.
#include <string>

#include "gate/ini_file.h"
#include "gate/settings.h"
#include "gate/text.h"
#include "platform/entry.h"
#include "platform/winops.h"
#include "stat/check.h"
#include "stat/names.h"
#include "stat/options.h"
#include "stat/output.h"
#include "stat/prune.h"
#include "stat/reset.h"
#include "stat/show.h"

int utf8_main(int argc, char** argv) {
    Options opt;
    std::string error = parse_options(argc, argv, &opt);
    if (!error.empty()) return usage_error(error);
    Out out;
    if (opt.help) return out.line(kUsage), out.flush(), 0;
    if (opt.version) return out.line("IpDailyStat 1.6.0\n"), out.flush(), 0;

    char cwd[kPathRoom];
    if (!os_current_directory(cwd, sizeof cwd)) return fail("the current directory can't be read");
    if (opt.check) {
        int errors = 0;
        out.line(check_folder(cwd, opt.check_key, &errors));
        out.flush();
        return errors ? 1 : 0;
    }
    std::string stats_dir = stats_dir_of(cwd), settings_path = settings_path_of(cwd);
    if (stats_dir.empty() || settings_path.empty())
        return fail("the current directory " + shown(cwd) + " is too long for the gate's paths");
    if (opt.prune) return prune(stats_dir, opt.prune_days, opt.dry_run);
    if (opt.has_reset) return reset(stats_dir, opt.reset, opt.dry_run);
    IniFile settings_text;   // kept for the keys' own limits
    GateSettings settings = read_settings_text(settings_path.c_str(), nullptr, &settings_text);
    return show(opt, stats_dir, settings, settings_text);
}
