#include "stat/store.h"

#include "platform/winops.h"
#include "stat/check_parts.h"
#include "stat/dates.h"
#include "stat/names.h"
#include "stat/output.h"
#include "stat/prune.h"
#include "stat/reset.h"

namespace {

// The statistics files.
bool files_ready(const StatStore& s, std::string* error) {
    if (os_entry_kind(s.stats_dir.c_str(), nullptr) != EntryKind::absent) return true;
    *error = "no statistics folder at " + shown(s.stats_dir) +
             ": nothing counted yet, or not the gate's folder (run it where IpDailyLim.ini is)";
    return false;
}
std::string files_source(const StatStore& s) { return shown(s.stats_dir); }
bool files_view(const StatStore& s, const ViewSpan& span, const LimitOf& limit_of, FolderView* out,
                std::string* error) {
    return scan_view(s.stats_dir, span, limit_of, out, error);
}
bool files_history(const StatStore& s, const std::string& key, long last_day, int count, std::vector<HistoryRow>* out,
                   std::string* error) {
    return key_history(s.stats_dir, key, last_day, count, out, error);
}
int files_reset(const StatStore& s, const std::string& key, bool dry_run) { return reset(s.stats_dir, key, dry_run); }
int files_prune(const StatStore& s, long older_than, bool dry_run) { return prune(s.stats_dir, older_than, dry_run); }
int files_create(const StatStore&) { return fail("the statistics files need no table: --create-table is for STORE=odbc"); }
// The folders are the files' part of the check (check_folders).
std::vector<StoreFinding> files_probe(const StatStore&, const GateSettings&) { return {}; }

const StatStoreOps kFileOps = {files_ready, files_source, files_view, files_history, files_reset, files_prune,
                               files_create, files_probe};

// The farm's table; the refusals stay in this server's own logs.
bool table_ready(const StatStore&, std::string*) { return true; }
std::string table_source(const StatStore& s) { return store_provenance(*s.link); }
bool table_view_of(const StatStore& s, const ViewSpan& span, const LimitOf& limit_of, FolderView* out,
                   std::string* error) {
    return table_view(*s.link, s.stats_dir, span, limit_of, out, error);
}
bool table_history_of(const StatStore& s, const std::string& key, long last_day, int count,
                      std::vector<HistoryRow>* out, std::string* error) {
    return table_history(*s.link, s.stats_dir, key, last_day, count, out, error);
}
int table_reset_of(const StatStore& s, const std::string& key, bool dry_run) {
    return table_reset(*s.link, key, dry_run);
}
// The table's old rows, then this server's own old logs and fallback totals.
int table_prune_of(const StatStore& s, long older_than, bool dry_run) {
    int status = table_prune(*s.link, oldest_kept_day(today(), older_than), dry_run);
    if (status == 0 && os_entry_kind(s.stats_dir.c_str(), nullptr) == EntryKind::directory)
        status = prune(s.stats_dir, older_than, dry_run);
    return status;
}
int table_create(const StatStore& s) { return create_table(*s.link); }
// Settings that name no usable table are the settings' finding (check_store):
// nothing is tried then.
std::vector<StoreFinding> table_probe(const StatStore& s, const GateSettings& settings) {
    if (!settings.odbc[0] || !is_table_name(settings.odbc_table) || settings.store_text_cut) return {};
    return probe_store(settings, s.link);
}

const StatStoreOps kTableOps = {table_ready, table_source, table_view_of, table_history_of, table_reset_of,
                                table_prune_of, table_create, table_probe};

bool wants_table(const Options* opt, const GateSettings& settings) {
    if (opt && (opt->create_table || opt->store == "odbc")) return true;
    return (!opt || opt->store.empty()) && settings.store == StoreKind::odbc;
}

}  // namespace

void stat_store_for_check(const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                          StatStore* out) {
    out->stats_dir = stats_dir;
    out->link = link;
    out->ops = wants_table(nullptr, settings) ? &kTableOps : &kFileOps;
}

bool open_stat_store(const Options& opt, const GateSettings& settings, const std::string& stats_dir, StoreLink* link,
                     StatStore* out, std::string* error) {
    out->stats_dir = stats_dir;
    if (!wants_table(&opt, settings)) {
        out->ops = &kFileOps;
        return true;
    }
    if (!open_store(settings, link, error)) return false;
    out->ops = &kTableOps;
    out->link = link;
    return true;
}
