// Days as IpDailyStat reads and prints them, and the local clock.
#pragma once

#include <string>

#include "core/calendar.h"

// Reads a strict YYYY-MM-DD of a calendar day.
bool parse_date(const std::string& text, CivilDate* out);

// A day (days_from_civil) as YYYY-MM-DD.
std::string format_day(long day);

// Today's local day, and the local date and time as "YYYY-MM-DD HH:MM:SS".
long today();
std::string timestamp();
