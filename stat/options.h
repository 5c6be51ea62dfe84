// IpDailyStat's command line.
#pragma once

#include <string>

#include "core/calendar.h"

extern const char kUsage[];

// The most days a view spans.
constexpr long kMaxDays = 3660;

struct Options {
    bool has_date = false;
    CivilDate date{};
    long top = 0;       // 0: the view's default
    long days = 0;      // 0: the view's default
    bool csv = false;
    std::string html;
    std::string key;
    bool has_key = false;
    bool check = false;
    std::string check_key;   // --check KEY: which limit applies to it
    std::string reset;
    bool has_reset = false;
    bool reset_week = false;    // --week: the key's whole week back to 0, not today alone
    bool reset_month = false;   // --month: its whole month
    bool prune = false;
    long prune_days = 0;
    bool dry_run = false;
    bool create_table = false;
    bool merge_local = false;
    std::string metrics;     // --metrics FILE: today's figures for Prometheus' textfile collectors
    long metrics_top = 0;    // --metrics-top N: a series for each of the N keys with the most
    std::string store;   // --store: "files" or "odbc", "" for the settings' own
    bool help = false;
    bool version = false;
};

// Fills `opt` from the command line; on a malformed one returns the message
// to show, else "".
std::string parse_options(int argc, char** argv, Options* opt);
