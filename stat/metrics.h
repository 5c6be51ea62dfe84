// IpDailyStat --metrics FILE: the day's figures in Prometheus' text
// exposition format (0.0.4), for the textfile collectors of node_exporter
// and windows_exporter. Every metric is a gauge of today, in base units.
#pragma once

#include <string>

#include "core/settings.h"
#include "stat/document.h"
#include "stat/options.h"
#include "store/stores.h"

// Writes FILE whole, even while the store can't be used (the file then says
// so); the exit status: 0 when it was written, 1 when it could not be.
int write_metrics(const Options& opt, const SettingsDocument& doc, const std::string& stats_dir, StoreLink* link,
                  const char* version);
