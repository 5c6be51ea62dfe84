// IpDailyStat's views over the statistics folder: today's keys, another
// day, several days, one key's history, as a table, CSV or a page.
#pragma once

#include <string>

#include "gate/ini_file.h"
#include "gate/settings.h"
#include "stat/options.h"

// Runs the view `opt` asks for over `stats_dir`, with the settings as the
// gate reads them; the exit status.
int show(const Options& opt, const std::string& stats_dir, const GateSettings& settings, const IniFile& settings_text);
