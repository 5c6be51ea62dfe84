#include <algorithm>

#include "stat/cells.h"
#include "stat/dates.h"
#include "stat/views.h"

namespace {

std::string notes_text(const FolderNotes& notes) {
    std::string out;
    if (notes.skipped)
        out += std::to_string(notes.skipped) + (notes.skipped == 1 ? " file" : " files") +
               " skipped: not statistics files of the gate\n";
    if (notes.temporaries)
        out += std::to_string(notes.temporaries) + (notes.temporaries == 1 ? " temporary" : " temporaries") +
               " of killed runs left (removed by the key's next run, or by --prune after an hour)\n";
    return out;
}

template <typename Row>
bool any_refusal_log(const std::vector<Row>& rows) {
    for (const Row& r : rows)
        if (r.refused >= 0) return true;
    return false;
}

}  // namespace

std::string keys_table(const std::vector<KeyRow>& rows, long day, int64_t limit_kib, size_t keys_total,
                       const FolderNotes& notes) {
    std::string out = "Downloads of " + format_day(day) + ", daily limit " + std::to_string(limit_kib) + " KiB\n";
    size_t width = 3;
    for (const KeyRow& r : rows) width = std::max(width, display_width(printable(r.key)));
    bool refusals = any_refusal_log(rows);
    bool own_limits = false;   // [LIMITS] gives some key another limit: show each key's
    for (const KeyRow& r : rows) own_limits |= r.limit_kib != limit_kib;
    out += pad_right("KEY", width) + "  " + pad_left("KIB", 12) + "  " + pad_left("MIB", 10) + "  " +
           (own_limits ? pad_left("LIMIT KIB", 12) + "  " : "") + pad_left("%", 7) +
           (refusals ? "  " + pad_left("REFUSED", 7) : "") + "\n";
    bool marked = false;
    for (const KeyRow& r : rows) {
        bool mark = near_limit(r.kib, r.limit_kib);
        marked |= mark;
        out += pad_right(printable(r.key), width) + "  " + pad_left(std::to_string(r.kib), 12) + "  " +
               pad_left(mib_text(r.kib), 10) + "  " + (own_limits ? pad_left(limit_text(r.limit_kib), 12) + "  " : "") +
               pad_left(percent_text(r.kib, r.limit_kib), 7) +
               (refusals ? "  " + pad_left(refused_text(r.refused), 7) : "") + (mark ? " *" : "") + "\n";
    }
    if (rows.empty()) out += "(no downloads counted)\n";
    if (rows.size() < keys_total)
        out += std::to_string(rows.size()) + " of " + std::to_string(keys_total) + " keys shown\n";
    if (marked) out += std::string("* at or above 90 % of the ") + (own_limits ? "key's" : "daily") + " limit\n";
    return out + notes_text(notes);
}

std::string days_table(const std::vector<DayRow>& rows, int64_t limit_kib, const FolderNotes& notes) {
    std::string out = "Daily totals, daily limit " + std::to_string(limit_kib) + " KiB per key\n";
    bool refusals = any_refusal_log(rows);
    out += "DATE        " + pad_left("KEYS", 8) + "  " + pad_left("TOTAL KIB", 14) + "  " +
           pad_left("AT LIMIT", 8) + (refusals ? "  " + pad_left("REFUSED", 8) : "") + "\n";
    for (const DayRow& r : rows)
        out += format_day(r.day) + "  " + pad_left(std::to_string(r.keys), 8) + "  " +
               pad_left(std::to_string(r.total_kib), 14) + "  " + pad_left(std::to_string(r.at_limit), 8) +
               (refusals ? "  " + pad_left(refused_text(r.refused), 8) : "") + "\n";
    return out + notes_text(notes);
}

std::string history_table(const std::string& key, const std::vector<HistoryRow>& rows, int64_t limit_kib) {
    std::string out = "Downloads of " + printable(key) + ", last " + std::to_string(rows.size()) +
                      " days, daily limit " + (limit_kib == kUnlimitedKib ? "none (unlimited)" : std::to_string(limit_kib) + " KiB") + "\n";
    bool refusals = any_refusal_log(rows);
    out += "DATE        " + pad_left("KIB", 12) + "  " + pad_left("MIB", 10) + "  " + pad_left("%", 7) +
           (refusals ? "  " + pad_left("REFUSED", 7) : "") + "\n";
    bool marked = false;
    for (const HistoryRow& r : rows) {
        bool mark = r.counted && near_limit(r.kib, limit_kib);
        marked |= mark;
        out += format_day(r.day) + "  " + pad_left(r.counted ? std::to_string(r.kib) : "-", 12) + "  " +
               pad_left(r.counted ? mib_text(r.kib) : "-", 10) + "  " +
               pad_left(r.counted ? percent_text(r.kib, limit_kib) : "-", 7) +
               (refusals ? "  " + pad_left(refused_text(r.refused), 7) : "") + (mark ? " *" : "") + "\n";
    }
    if (marked) out += "* at or above 90 % of the daily limit\n";
    return out;
}
