// Calendar days: the one date type of the gate and IpDailyStat. A day names
// a statistics file; days are counted from 1970-01-01 for ranges of days.
#pragma once

#include <cstddef>

struct CivilDate {
    int year;
    int month;   // 1 to 12
    int day;     // 1 to 31
};

// Days since 1970-01-01, and back (proleptic Gregorian).
long days_from_civil(CivilDate date);
CivilDate civil_from_days(long days);

// The first day of the ISO week (Monday to Sunday) that holds `day`, and of
// its calendar month; both as days since 1970-01-01.
long week_first_day(long day);
long month_first_day(long day);
// Their last days: the Sunday, and the month's last.
long week_last_day(long day);
long month_last_day(long day);

// The spans of days whose totals a request must fit besides its day's: the
// ISO week (Monday to Sunday) and the calendar month of the day.
enum Window { kWeek, kMonth, kWindowCount };

// The days of the window `w` that holds `day` (days since 1970-01-01),
// first to last: every day a limit of that window sums, and a reset of it
// sets back.
struct DaySpan {
    long first_day;
    long last_day;
};
DaySpan window_span(Window w, long day);

// True for a day the calendar has (no 2026-02-30).
bool is_calendar_day(int year, int month, int day);

// "YYYY-MM-DD" into `out`, which has room for kIsoDateRoom bytes (a year
// past 9999 takes more digits, as many as an unsigned number has).
constexpr size_t kIsoDateRoom = 10 + 1 + 2 + 1 + 2 + 1;
void format_iso_date(const CivilDate& date, char* out);

// Reads exactly "YYYY-MM-DD" of a calendar day from `text` (10 bytes).
bool parse_iso_date(const char* text, CivilDate* out);

// "YYYY-MM-DD HH:MM:SS" into `out`, which has room for kStampRoom bytes:
// how the logs and the page tell a local time.
constexpr size_t kStampRoom = kIsoDateRoom + 9;
void format_stamp(int year, int month, int day, int hour, int minute, int second, char* out);
