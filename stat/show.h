// IpDailyStat's views over the statistics folder or the farm's table:
// today's keys, another day, several days, one key's history, as a table,
// CSV or a page; the same output from the same totals.
#pragma once

#include <string>

#include "core/ini_file.h"
#include "core/settings.h"
#include "stat/document.h"
#include "stat/options.h"
#include "stat/store.h"

// Runs the view `opt` asks for over `store`, with the settings as the gate
// reads them; the exit status.
int show(const Options& opt, const Stores& store, const SettingsDocument& doc);
