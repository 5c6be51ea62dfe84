#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/connection.h"
#include "core/day_log.h"
#include "core/ini_file.h"
#include "core/layout.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/vocabulary.h"
#include "platform/winops.h"
#include "stat/cells.h"
#include "stat/check_parts.h"
#include "stat/dates.h"
#include "stat/gather.h"
#include "stat/names.h"
#include "stat/output.h"
#include "store/check.h"

// The store settings as the gate will take them, and what the chosen store
// finds of its own. The connection string is never shown: it may hold a
// password.
void check_store(const SettingsLines& lines, const Stores& stores, Report* r) {
    const SettingsLines::Key* store = setup_key(lines, kSetupStore);
    const SettingsLines::Key* fallback = setup_key(lines, kSetupStoreFallback);
    std::string where = store ? "line " + std::to_string(store->line) + ": " : "";
    StoreKind kind;
    if (store && !store->value.empty() && !store_named(store->value.c_str(), &kind))
        r->error(where + "STORE '" + store->value + "' is not a store the gate knows (odbc): it keeps the totals "
                 "in Daily_IP_Stat, one quota per server");
    StoreFallback named;
    if (fallback && !fallback_named(fallback->value.c_str(), &named))
        r->warning("line " + std::to_string(fallback->line) + ": STORE_FALLBACK '" + fallback->value +
                   "' is none of local, refuse, allow: the gate takes local");
    r->take(check_store_settings(stores));
}

void check_password_exposure(const std::string& settings_path, const GateSettings& settings, Report* r) {
    const char* value = nullptr;
    size_t len = 0;
    // The password may go by either name; the second is looked up only when the first isn't there,
    // and len belongs to the one found.
    bool password = connection_value(settings.odbc, "PWD", &value, &len) ||
                    connection_value(settings.odbc, "Password", &value, &len);
    // A warning needs a password that isn't empty and a settings file readable by others. Any
    // other answer about the file's readers ends the check without a finding.
    if (!password || len == 0 || os_readable_by(settings_path.c_str()) != ReadableBy::others) return;
    r->warning(shown(settings_path) + " holds the database's password (in ODBC) and every account may read it: " +
               os_narrow_password_file());
}

// Covers a password that stands outside the settings file, in the data source named by DSN=. Where
// the platform has a file of system data sources, that file is read as INI text; otherwise the
// platform is asked about the registry.
void check_data_source_password(const GateSettings& settings, Report* r) {
    const char* value = nullptr;
    size_t len = 0;
    if (!connection_value(settings.odbc, "DSN", &value, &len) || len == 0) return;
    // The copy gives the name an end of its own, since the calls below take a C string and value
    // is only marked off by len.
    std::string dsn(value, len);
    char path[kPathRoom];
    if (!os_system_dsn_file(path, sizeof path)) {
        if (os_system_dsn_keeps_password(dsn.c_str()))
            r->warning("the System DSN " + printable(dsn) + " keeps the database's password in the registry, where "
                       "every account may read it: take it out of the DSN and put UID= and PWD= in ODBC, in a "
                       "settings file that the FTP server's account and the administrators alone may read, or use "
                       "integrated security");
        // Stands outside the test above, so the file part below isn't reached without a path,
        // whether or not a password was found.
        return;
    }
    IniFile file;
    ini_load(path, &file);
    // A file that can't be read gives no finding, as nothing can be said about its contents.
    if (file.read != ReadResult::ok) return;
    // A byte of the value is enough to know that there is one.
    char password[2] = "", pwd[2] = "";
    // The data source's name is the section to look in. Both spellings are tried, and a first byte
    // other than NUL in either buffer means that a password is there; the second byte is room for
    // the terminator.
    ini_get(file, dsn.c_str(), "Password", "", password, sizeof password);
    ini_get(file, dsn.c_str(), "PWD", "", pwd, sizeof pwd);
    if ((password[0] || pwd[0]) && os_readable_by(path) == ReadableBy::others)
        r->warning("the data source " + printable(dsn) + " keeps the database's password in " + shown(path) +
                   ", and every account may read it: chmod o-r it (the FTP server's account reads it by its group)");
}

namespace {

// What the servers' fallbacks left on `day` ("today" or "yesterday"): the
// store's log, and totals counted in the local files while the database
// could not be used.
void check_fallbacks_of(const Stores& stores, long day, const char* when, Report* r) {
    const std::string stats_dir = stores.stats_dir;
    StoreLogDay log;
    size_t local = local_totals_of_day(stores.local, day);
    if (read_store_log(stats_dir, day, &log)) {
        std::string requests = std::to_string(log.fell_back) + (log.fell_back == 1 ? " request " : " requests ") + when;
        FallbackState state = fallback_state(log, local);
        if (state == FallbackState::merged)
            r->ok(requests + " found the database unusable and took the fallback (" + shown(log.path) + "); what "
                  "they counted was merged into the table by IpDailyStat --merge-local, last at " + log.last_merged +
                  " (" + std::to_string(log.merged_kib) + " KiB)");
        else if (state == FallbackState::pending && log.fell_back)
            r->warning(requests + " found the database unusable and took the fallback (" + shown(log.path) +
                       "); the last: SQLSTATE " + log.last_fell_back[kStoreSqlstate] + ", " +
                       log.last_fell_back[kStoreMessage]);
        if (log.unconfirmed)
            r->warning(std::to_string(log.unconfirmed) + (log.unconfirmed == 1 ? " request " : " requests ") + when +
                       " sent the commit of its add and had no answer in time (" + shown(log.path) + "): each is "
                       "taken as counted in the database and never counted again here; if the database lost such a "
                       "commit, that key was counted less, never twice. The last: " +
                       log.last_unconfirmed[kStoreStamp] + ", key " + log.last_unconfirmed[kStoreKey] + ", " +
                       log.last_unconfirmed[kStoreKib] + " KiB");
        if (log.refusals_uncounted) {
            const std::vector<std::string>& last = log.last_refusal_uncounted;
            r->warning(std::to_string(log.refusals_uncounted) + (log.refusals_uncounted == 1 ? " refusal " : " refusals ") +
                       when + " could not be counted in the table's column refused (" + shown(log.path) +
                       "): each download was refused all the same, and the farm's count of refusals misses it. The "
                       "last: " + last[kStoreStamp] + ", key " + last[kStoreKey] + " (SQLSTATE " + last[kStoreSqlstate] +
                       ", " + last[kStoreMessage] + ")");
        }
        if (log.undecided) {
            int64_t here = 0;
            for (const auto& k : log.undecided_here_kib) here = add_saturating(here, k.second);
            const std::vector<std::string>& last = log.last_undecided;
            r->warning(std::to_string(log.undecided) + (log.undecided == 1 ? " request " : " requests ") + when +
                       " sent the add that checks and counts at once and had no answer (" + shown(log.path) +
                       "): the database may have counted it or refused it, so STORE_FALLBACK decided it; of those, " +
                       std::to_string(here) + " KiB counted here stay out of IpDailyStat --merge-local, since the "
                       "table may hold them. The last: " + last[kStoreStamp] + ", key " + last[kStoreKey] + ", " +
                       last[kStoreKib] + " KiB, " + last[kStoreTaken] + " (SQLSTATE " + last[kStoreSqlstate] + ", " +
                       last[kStoreMessage] + ")");
        }
    }
    if (local)
        r->warning(std::to_string(local) + (local == 1 ? " key has" : " keys have") + " a total for " + when + " in " +
                   shown(stats_dir) + ": counted by this server alone, not in the database; once it answers "
                   "again, IpDailyStat --merge-local carries them into the table");
}

}  // namespace

// Today's fallbacks, and yesterday's, which a look in the morning would
// otherwise miss.
void check_fallbacks(const Stores& stores, Report* r) {
    if (!stores.stats_dir) return;
    LocalTime now;
    os_local_time(&now);
    long day = days_from_civil({now.year, now.month, now.day});
    check_fallbacks_of(stores, day, "today", r);
    check_fallbacks_of(stores, day - 1, "yesterday", r);
}

// The database itself: reached, its table, the account's rights.
void check_database(const Stores& stores, Report* r) { r->take(check_chosen_store(stores)); }
