// IpDailyStat's connection for a test of its commands, ended with the test.
#pragma once

#include <memory>

#include "store/stores.h"

struct LinkEnd {
    void operator()(StoreLink* link) const { end_store_link(link, 0); }
};
using OwnedLink = std::unique_ptr<StoreLink, LinkEnd>;
inline OwnedLink owned_link() { return OwnedLink(new_store_link()); }
