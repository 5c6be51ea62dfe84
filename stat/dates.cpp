/*
 * Converts days between ISO text and day numbers, and reads the local clock.
 */
#include "stat/dates.h"

#include "platform/winops.h"

bool parse_date(const std::string& text, CivilDate* out) {
    // The size test comes first: c_str() alone would hide whatever follows a NUL inside the text.
    return text.size() == 10 && parse_iso_date(text.c_str(), out);
}

std::string format_day(long day) {
    char text[kIsoDateRoom];
    format_iso_date(civil_from_days(day), text);
    return text;
}

long today() {
    LocalTime now;
    os_local_time(&now);
    return days_from_civil({now.year, now.month, now.day});
}

std::string timestamp() {
    LocalTime d;
    os_local_time(&d);
    char text[kStampRoom];
    format_stamp(d.year, d.month, d.day, d.hour, d.minute, d.second, text);
    return text;
}
