/*
 * Turns rows that are already gathered into CSV text, one kind of table per function, with every
 * record ended by CR LF. The table of keys can be long, so it goes out through `emit` in pieces,
 * while the tables of days and of one key's history are returned whole. Keys pass through
 * `csv_field` wherever they are written.
 */
#include <cstring>

#include "stat/cells.h"
#include "stat/dates.h"
#include "stat/output.h"
#include "stat/views.h"

namespace {

const char kCrLf[] = "\r\n";

}  // namespace

std::string csv_field(const std::string& text) {
    // A spreadsheet runs a cell that starts like a formula; a leading ' keeps it text.
    bool formula = !text.empty() && strchr("=+-@\t\r", text[0]) != nullptr;
    std::string cell = formula ? "'" + text : text;
    // The formula test stays in this condition because a guarded cell is quoted even without a
    // separator: `=1+2` comes out as `"'=1+2"`, while `abc` returns unchanged.
    if (cell.find_first_of(",\"\r\n") == std::string::npos && !formula) return cell;
    std::string out = "\"";
    for (char c : cell) {
        // A quote inside the cell is doubled, so `a"b` becomes `"a""b"`.
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

void keys_csv(const std::vector<KeyRow>& rows, const KeyFacts& facts, long day, const Emit& emit) {
    // The windows' columns follow the day's, so a reader of the day's
    // columns reads them where it always has.
    std::string head = "date,key,kib,mib,percent,near_limit,limit_kib,refused";
    // The row loop below must keep this order and this `shown` test, or values land under the
    // wrong heading.
    for (Window w : {kWeek, kMonth})
        if (facts.windows.shown[w])
            for (const char* column : {"_kib", "_percent", "_limit_kib"}) head += std::string(",") + window_noun(w) + column;
    emit(head + ",refused_by,left_kib" + kCrLf);
    std::string date = format_day(day);
    std::string lines;   // handed on in pieces of about 64 KiB
    for (const KeyRow& row : rows) {
        KeyLine r = facts.line(row);
        lines += date;
        lines += ',';
        lines += csv_field(r.key);
        lines += ',';
        lines += std::to_string(r.kib);
        lines += ',';
        lines += mib_text(r.kib);
        lines += ',';
        lines += percent_text(r.kib, r.limit_kib);
        lines += r.near() ? ",yes," : ",no,";
        lines += limit_text(r.limit_kib);
        lines += ',';
        lines += refused_text(r.refused);
        for (Window w : {kWeek, kMonth}) {
            if (!facts.windows.shown[w]) continue;
            lines += ',';
            lines += std::to_string(r.window_kib[w]);
            lines += ',';
            lines += percent_text(r.window_kib[w], r.window_limit_kib[w]);
            lines += ',';
            lines += limit_text(r.window_limit_kib[w]);
        }
        lines += ',';
        lines += refusal_kinds_text(r.refused_by);
        lines += ',';
        lines += limit_text(r.left());
        lines += kCrLf;
        // Tested only after a whole row, so a piece never ends inside a record and may exceed the
        // size by part of a row.
        if (lines.size() >= kOutputPieceBytes) {
            emit(lines);
            lines.clear();
        }
    }
    // The remainder; empty when there are no rows or the last row filled a piece.
    emit(lines);
}

std::string days_csv(const std::vector<DayRow>& rows) {
    std::string out = std::string("date,keys,total_kib,keys_at_limit,refused") + kCrLf;
    for (const DayRow& r : rows)
        out += format_day(r.day) + "," + std::to_string(r.keys) + "," + std::to_string(r.total_kib) + "," +
               std::to_string(r.at_limit) + "," + refused_text(r.refused) + kCrLf;
    return out;
}

// The one `limit_kib` is applied to every row, so older days are also measured against it.
std::string history_csv(const std::string& key, const std::vector<HistoryRow>& rows, int64_t limit_kib) {
    std::string out = std::string("date,key,kib,mib,percent,near_limit,limit_kib,refused") + kCrLf;
    for (const HistoryRow& r : rows) {
        // A day with refusals but no count keeps its row; one with neither is left out, so dates
        // may skip.
        if (!r.counted && r.refused <= 0) continue;
        out += format_day(r.day) + "," + csv_field(key) + "," + std::to_string(r.kib) + "," + mib_text(r.kib) +
               "," + percent_text(r.kib, limit_kib) + "," + (near_limit(r.kib, limit_kib) ? "yes" : "no") + "," +
               limit_text(limit_kib) + "," + refused_text(r.refused) + kCrLf;
    }
    return out;
}
