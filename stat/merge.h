// IpDailyStat --merge-local [--dry-run]: after an outage, the totals this
// server counted in its own statistics files while the farm's table could
// not be used are carried into the table and their files removed, so no key
// keeps the quota it got twice. Each file is first renamed (the key's lock
// held, so no run is midway through it) and only then added: a merge that
// stops at any point never adds a total twice; at worst it leaves a renamed
// file, which the next merge reports instead of adding.
#pragma once

#include "stat/store.h"

// The exit status: 0 when everything was carried over, 1 when something
// could not be, or a stopped merge left a file to look at.
int store_merge_local(const Stores& store, bool dry_run);
