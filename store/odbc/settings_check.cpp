// The table's settings as the gate will take them, for IpDailyStat --check.
// The connection string is never shown: it may hold a password.
#include <algorithm>
#include <cctype>
#include <string>

#include "core/connection.h"
#include "store/odbc/link.h"

namespace {

// Local leaves the switch for the last return, so a value outside the three named cases also gets
// that text.
const char* fallback_text(StoreFallback fallback) {
    switch (fallback) {
        case StoreFallback::refuse: return "refuse: limited downloads are refused while it can't be used";
        case StoreFallback::allow: return "allow: downloads go through uncounted while it can't be used";
        case StoreFallback::local: break;
    }
    return "local: each server counts in its own Daily_IP_Stat while it can't be used";
}

// The connection string's options that set what the gate sets itself on
// every run (a row's lock and a statement wait 1 s at most; MariaDB's
// session reads committed rows, strictly): the gate's own replace them.
void check_replaced_options(const char* connection, std::vector<StoreFinding>* out) {
    struct Option {
        const char* key;
        // Each list ends with nullptr, where the search below stops, so a row holds four names at
        // most; INITSTMT's is full.
        const char* names[5];
    };
    const Option options[] = {
        {"pqopt", {"lock_timeout", "statement_timeout", nullptr}},
        {"ConnSettings", {"lock_timeout", "statement_timeout", nullptr}},
        {"INITSTMT", {"lock_wait_timeout", "max_statement_time", "isolation", "sql_mode", nullptr}},
    };
    for (const Option& o : options) {
        const char* value = nullptr;
        size_t len = 0;
        if (!connection_value(connection, o.key, &value, &len)) continue;
        // The value is a pointer and a length into the connection string, so it is copied by its
        // length; the copy can then be lowercased without changing the settings.
        std::string text(value, len);
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
        // The names are sought as lowercase substrings, each reported once however often it
        // occurs: an INITSTMT of "SET SQL_MODE='', innodb_lock_wait_timeout=5" gives two warnings,
        // lock_wait_timeout first, then sql_mode, in the list's order.
        for (const char* const* name = o.names; *name; ++name)
            if (text.find(*name) != std::string::npos)
                out->push_back({StoreFinding::warning,
                                std::string("ODBC's ") + o.key + " sets " + *name + ", which the gate sets itself on "
                                "every run (a locked row or a statement waits 1 s at most, and a run ends within 3 s): "
                                "its value is replaced"});
    }
}

}  // namespace

// No check ends the function early, so one run reports every problem found. The ok finding is
// added even after errors: a caller must look for errors, not for an ok.
std::vector<StoreFinding> check_table_settings(const GateSettings& settings) {
    std::vector<StoreFinding> out;
    if (settings.odbc[0] == '\0')
        out.push_back({StoreFinding::error, "STORE=odbc but ODBC names no connection: every run takes its fallback"});
    // One flag covers both texts, so the message gives both limits, each a byte less than its room
    // for the terminator.
    if (settings.store_text_cut)
        out.push_back({StoreFinding::error,
                       "ODBC (at most " + std::to_string(kOdbcRoom - 1) + " bytes) or ODBC_TABLE (at most " +
                           std::to_string(kTableRoom - 1) + ") is longer than the gate reads: the store is never used, "
                           "and every run takes its fallback"});
    // A table's name can't be a bound parameter: table_sql joins it into each statement's text as
    // it stands, so only a plain name may pass.
    if (!is_table_name(settings.odbc_table))
        out.push_back({StoreFinding::error,
                       "ODBC_TABLE '" + std::string(settings.odbc_table) + "' is not a plain table name (letters, "
                       "digits, '_', one optional 'schema.'): the store is never used, and every run takes its fallback"});
    out.push_back({StoreFinding::ok, std::string("the day's totals are kept in a database through ODBC, table ") +
                                         settings.odbc_table + "; fallback " + fallback_text(settings.fallback)});
    check_replaced_options(settings.odbc, &out);
    return out;
}
