// IpDailyStat --check: the gate's folder as the gate will find it. The
// settings are read through the gate's own code; each finding is one line,
// "error:", "warning:" or "ok:", and an error means a download may go
// through uncounted or unrefused.
#pragma once

#include <string>

#include "store/stores.h"

// The report for the gate's folder `cwd`; `*errors` counts its error lines.
// With a `key`, it also says which limit applies to that key, and from where.
// With STORE=odbc it connects through `link` and tries the database too.
std::string check_folder(const std::string& cwd, const std::string& key, StoreLink* link, int* errors);
