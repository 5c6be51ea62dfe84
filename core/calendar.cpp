#include "core/calendar.h"

#include <cstring>

#include "core/text.h"

// Howard Hinnant's civil-date algorithms.
long days_from_civil(CivilDate date) {
    long y = date.year - (date.month <= 2);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

long week_first_day(long day) {
    long weekday = (day + 3) % 7;   // 0 for Monday: 1970-01-01 was a Thursday
    if (weekday < 0) weekday += 7;
    return day - weekday;
}

long month_first_day(long day) {
    CivilDate date = civil_from_days(day);
    return day - (date.day - 1);
}

long week_last_day(long day) { return week_first_day(day) + 6; }

// No month is shorter than 28 days or longer than 31: the 32nd day from the
// first is in the next month.
long month_last_day(long day) { return month_first_day(month_first_day(day) + 31) - 1; }

DaySpan window_span(Window w, long day) {
    if (w == kWeek) return {week_first_day(day), week_last_day(day)};
    return {month_first_day(day), month_last_day(day)};
}

CivilDate civil_from_days(long z) {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (month <= 2)), month, day};
}

bool is_calendar_day(int year, int month, int day) {
    static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1]) return false;
    if (month != 2 || day != 29) return true;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;   // a leap year's 29 February
}

void format_iso_date(const CivilDate& date, char* out) {
    // Every day a run meets has a year of four digits: its digits are put
    // straight in place (each request names a day more than once).
    if (date.year >= 0 && date.year <= 9999 && date.month >= 0 && date.month <= 99 && date.day >= 0 && date.day <= 99) {
        unsigned y = static_cast<unsigned>(date.year), m = static_cast<unsigned>(date.month),
                 d = static_cast<unsigned>(date.day);
        const char text[kIsoDateRoom] = {static_cast<char>('0' + y / 1000), static_cast<char>('0' + y / 100 % 10),
                                         static_cast<char>('0' + y / 10 % 10), static_cast<char>('0' + y % 10), '-',
                                         static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10), '-',
                                         static_cast<char>('0' + d / 10), static_cast<char>('0' + d % 10), '\0'};
        memcpy(out, text, sizeof text);
        return;
    }
    char year[kNumberRoom], month[kNumberRoom], day[kNumberRoom];
    format_u32(static_cast<unsigned>(date.year), 4, year);
    format_u32(static_cast<unsigned>(date.month), 2, month);
    format_u32(static_cast<unsigned>(date.day), 2, day);
    (void)join_text(out, kIsoDateRoom, {year, "-", month, "-", day});   // fits: see kIsoDateRoom
}

void format_stamp(int year, int month, int day, int hour, int minute, int second, char* out) {
    char date[kIsoDateRoom], h[kNumberRoom], m[kNumberRoom], sec[kNumberRoom];
    format_iso_date({year, month, day}, date);
    format_u32(static_cast<unsigned>(hour), 2, h);
    format_u32(static_cast<unsigned>(minute), 2, m);
    format_u32(static_cast<unsigned>(second), 2, sec);
    (void)join_text(out, kStampRoom, {date, " ", h, ":", m, ":", sec});   // fits: see kStampRoom
}

namespace {

int digits_at(const char* p, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        unsigned digit = static_cast<unsigned char>(p[i]) - unsigned{'0'};
        if (digit > 9) return -1;
        value = value * 10 + static_cast<int>(digit);
    }
    return value;
}

}  // namespace

bool parse_iso_date(const char* text, CivilDate* out) {
    if (text[4] != '-' || text[7] != '-') return false;
    int year = digits_at(text, 4), month = digits_at(text + 5, 2), day = digits_at(text + 8, 2);
    if (year < 0 || !is_calendar_day(year, month, day)) return false;
    *out = {year, month, day};
    return true;
}
