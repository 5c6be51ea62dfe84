#include "store/stat_store.h"

#include "core/text.h"
#include "store/files/files_store.h"
#include "store/odbc/link.h"
#include "store/odbc/odbc_store.h"

struct StatStoreParts {
    FileStoreState files{};
    OdbcStoreState table{};
    StoreLink* link = nullptr;
};

StatStore::StatStore() : parts(new StatStoreParts) {}
StatStore::~StatStore() = default;

StoreLink* new_store_link() { return new StoreLink; }

void end_store_link(StoreLink* link, int status) {
    if (link->loaded) os_exit_now(status);
    delete link;
}

namespace {

// The folders are the files' part of the check.
std::vector<StoreFinding> files_probe(const StatStore&, const GateSettings&) { return {}; }

// Settings that name no usable table are the settings' finding: nothing is
// tried then.
std::vector<StoreFinding> table_probe(const StatStore& s, const GateSettings& settings) {
    if (!settings.odbc[0] || !is_table_name(settings.odbc_table) || settings.store_text_cut) return {};
    return probe_table(settings, s.parts->link);
}

}  // namespace

void choose_stat_store(const GateSettings& settings, const std::string& stats_dir, StoreLink* link, bool farm,
                       StatStore* out) {
    StatStoreParts& p = *out->parts;
    out->stats_dir = stats_dir;
    p.link = link;
    (void)join_text(p.files.stats_dir, sizeof p.files.stats_dir, {stats_dir.c_str()});
    p.files.flush = false;
    out->local = file_store(&p.files);
    out->totals = out->local;
    out->probe = files_probe;
    if (!farm) return;
    p.table = OdbcStoreState::of(settings);
    out->totals = odbc_store(&p.table);
    out->farm = true;
    out->place = settings.odbc_table;
    out->probe = table_probe;
}

bool open_stat_store(const GateSettings& settings, const std::string& stats_dir, StoreLink* link, bool farm,
                     StatStore* out, std::string* error) {
    choose_stat_store(settings, stats_dir, link, farm, out);
    if (!farm) return true;
    if (!open_store(settings, link, error)) return false;
    out->parts->table.session = link->session.get();
    out->parts->table.step_since = link->watch ? &link->watch->since_ms : nullptr;
    return true;
}

std::string store_error(const StoreFailure& failure) {
    return failure.sqlstate[0] ? "the database's answer: " + failure_text(failure) : std::string(failure.message);
}
