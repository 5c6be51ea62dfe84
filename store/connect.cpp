// IpDailyStat's side of the opener: its one connection to the database.
#include "store/stores.h"

#include "store/odbc/link.h"
#include "store/parts.h"

StoreLink* new_store_link() { return new StoreLink; }

// Once the link is loaded it is not deleted first: the process is ended with it still in place.
// `status` matters only then.
void end_store_link(StoreLink* link, int status) {
    if (link->loaded) os_exit_now(status);
    delete link;
}

// Without farm counts nothing is opened, and that is a success. The session and the step clock are
// taken from the link, so they are set only after open_store has succeeded.
bool connect_stores(Stores* stores, std::string* error) {
    StoreParts& p = *stores->parts;
    if (!stores->can.farm_counts) return true;
    if (!open_store(*p.settings, p.link, error)) return false;
    p.table.session = p.link->session.get();
    p.table.step_since = step_clock(*p.link);
    return true;
}

std::string store_error(const StoreFailure& failure) {
    return failure.sqlstate[0] ? answer_text(failure) : std::string(failure.message);
}
