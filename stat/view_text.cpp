/*
 * Renders three listings as fixed-width text: the keys of one day, the totals of several days, and
 * the history of one key. Each view first passes over its rows to learn which optional columns
 * appear, because a column that one row needs must stand in the heading and in every line. Heading
 * and lines then test the same flags in the same order, so a column changed in one must be changed
 * in the other. The keys view hands its text to an Emit callback in pieces, while the other two
 * return one string.
 */
#include <algorithm>
#include <cstring>

#include "stat/cells.h"
#include "stat/dates.h"
#include "stat/output.h"
#include "stat/views.h"

namespace {

// Gives "" when both counts are zero, so the tables append it without a test of their own.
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

// The pieces of a line, appended in place.
struct LineWriter {
    // Borrowed, and must outlive the writer. The writer keeps no position of its own, so the owner
    // may clear the string between lines.
    std::string* out;
    void put(const char* text, size_t len) { out->append(text, len); }
    void text(const std::string& t) { out->append(t); }
    void spaces(size_t n) {
        static constexpr char kBlanks[] = "                                ";   // 32
        // Leaves at most 32 for the last append: 70 blanks go out as 32, 32 and 6. The count is
        // unsigned, so a caller must not pass a difference that could fall below zero.
        for (; n > 32; n -= 32) out->append(kBlanks, 32);
        out->append(kBlanks, n);
    }
    // A cell wider than its column is written whole and pushes the rest of the line to the right;
    // no digit is cut. The test also keeps the unsigned subtraction from wrapping.
    void right(const Cell& cell, size_t width) {
        if (cell.len < width) spaces(width - cell.len);
        put(cell.text, cell.len);
    }
};

// A count of 0 means that a log exists, so a day with a log and no refusals still brings the
// column up; only a negative count means no log.
template <typename Row>
bool any_refusal_log(const std::vector<Row>& rows) {
    for (const Row& r : rows)
        if (r.refused >= 0) return true;
    return false;
}

}  // namespace

namespace {

// The keys view's columns: their widths and which of them show, from every
// row first.
struct KeyColumns {
    size_t width = 3;           // "KEY"
    bool refusals = false;
    bool kinds = false;
    size_t kinds_width = 2;     // "BY"
    bool own_limits = false;    // [LIMITS] gives some key another limit: show each key's
    bool own_window[kWindowCount] = {};   // the same of [WEEKLY] and [MONTHLY]
    ViewWindows windows;
};

// Must be given the same rows that are printed later: put_key_line subtracts each key's width from
// the widest one found here. Every flag starts false and is only ever raised, so one row is enough
// to show a column for all.
KeyColumns key_columns(const std::vector<KeyRow>& rows, const KeyFacts& facts, int64_t limit_kib) {
    KeyColumns c;
    c.windows = facts.windows;
    for (const KeyRow& r : rows) {
        c.width = std::max(c.width, printable_width(r.key));
        c.refusals |= facts.refused_of(r.key) >= 0;
        // This lookup may be left unset, and then no key has kinds. limit_of and refused_of are
        // called without such a test, so they must be set whenever there are rows.
        RefusalKinds by = facts.refused_by_of ? facts.refused_by_of(r.key) : 0;
        c.kinds |= by != 0;
        if (by) c.kinds_width = std::max(c.kinds_width, refusal_kinds_text(by).size());
        c.own_limits |= facts.limit_of(r.key) != limit_kib;
        // The shown test comes first so that window_limit_of is asked only about windows in view,
        // the only ones it has to answer for.
        for (Window w : {kWeek, kMonth})
            c.own_window[w] |= c.windows.shown[w] && facts.window_limit_of(r.key, w) != c.windows.default_kib[w];
    }
    return c;
}

// The column widths here (12, 10 and 7) are written again in put_key_line, which must use the same
// ones for the numbers to stand under their heads.
std::string keys_heading(const KeyColumns& c, long day, int64_t limit_kib, const std::string& source) {
    std::string heads;
    for (Window w : {kWeek, kMonth}) {
        if (!c.windows.shown[w]) continue;
        std::string name = window_column(w);
        heads += "  " + pad_left(name + " KIB", 12) + (c.own_window[w] ? "  " + pad_left(name + " LIMIT", 12) : "") +
                 "  " + pad_left(name + " %", 7);
    }
    return "Downloads of " + format_day(day) + ", daily limit " + std::to_string(limit_kib) + " KiB" +
           windows_heading(c.windows) + "\nfrom " + source + "\n" + pad_right("KEY", c.width) + "  " +
           pad_left("KIB", 12) + "  " + pad_left("MIB", 10) + "  " + (c.own_limits ? pad_left("LIMIT KIB", 12) + "  " : "") +
           pad_left("%", 7) + heads + (c.refusals ? "  " + pad_left("REFUSED", 7) : "") +
           (c.kinds ? "  " + pad_right("BY", c.kinds_width) : "") + "  " + pad_left("LEFT", 12) + "\n";
}

// A key's line, written in place; ` *` marks one near a limit.
void put_key_line(const KeyLine& k, const KeyColumns& c, LineWriter* w) {
    size_t key_width = printable_width(k.key.c_str());
    if (key_width == k.key.size()) {
        w->put(k.key.data(), k.key.size());   // the common key: nothing to escape, one byte a character
    } else {
        std::string shown = printable(k.key);
        w->put(shown.data(), shown.size());
    }
    // Fills the key column and adds the gap of two: in a column of 15, a key 9 wide is followed by
    // 8 blanks. The difference can't wrap, since c.width is at least the width of each row's key.
    w->spaces(c.width - key_width + 2);
    w->right(number_cell(k.kib), 12);
    w->spaces(2);
    w->right(mib_cell(k.kib), 10);
    w->spaces(2);
    if (c.own_limits) w->text(pad_left(limit_text(k.limit_kib), 12) + "  ");
    w->right(percent_cell(k.kib, k.limit_kib), 7);
    for (Window win : {kWeek, kMonth}) {
        if (!c.windows.shown[win]) continue;
        w->spaces(2);
        w->right(number_cell(k.window_kib[win]), 12);
        if (c.own_window[win]) w->text("  " + pad_left(limit_text(k.window_limit_kib[win]), 12));
        w->spaces(2);
        w->right(percent_cell(k.window_kib[win], k.window_limit_kib[win]), 7);
    }
    if (c.refusals) w->text("  " + pad_left(refused_text(k.refused), 7));
    if (c.kinds) w->text("  " + pad_right(refusal_kinds_text(k.refused_by), c.kinds_width));
    int64_t left = k.left();
    w->spaces(2);
    // kUnlimitedKib is INT64_MAX, a marker and not an amount; printed as a number it would take 19
    // digits. The 11 blanks and the dash fill the same 12 columns as a number.
    if (left == kUnlimitedKib) {
        w->spaces(11);
        w->put("-", 1);
    } else {
        w->right(number_cell(left), 12);
    }
    bool mark = k.near();
    // The lengths 3 and 1 are the byte counts of the two literals and must change with them.
    w->put(mark ? " *\n" : "\n", mark ? 3 : 1);
}

}  // namespace

void keys_table(const std::vector<KeyRow>& rows, const KeyFacts& facts, long day, int64_t limit_kib, size_t keys_total,
                const FolderNotes& notes, const std::string& source, const Emit& emit) {
    KeyColumns columns = key_columns(rows, facts, limit_kib);
    emit(keys_heading(columns, day, limit_kib, source));
    bool marked = false;
    // Each line is written in place into `lines`, handed on in pieces: a
    // day of many keys costs little more than reading it.
    std::string lines;
    LineWriter w{&lines};
    for (const KeyRow& r : rows) {
        KeyLine line = facts.line(r);
        marked |= line.near();
        put_key_line(line, columns, &w);
        // Tested only after a complete line, so a piece may pass kOutputPieceBytes by part of a
        // line but never ends inside one, as Emit requires.
        if (lines.size() >= kOutputPieceBytes) {
            emit(lines);
            lines.clear();
        }
    }
    // Hands on what is left since the last full piece. This is an empty string when there are no
    // rows or the last line just filled a piece, so the callback must accept one.
    emit(lines);
    std::string out;
    if (rows.empty()) out += "(no downloads counted)\n";
    // The rows may be only some of the day's keys: 20 rows out of 350 give "20 of 350 keys shown".
    if (rows.size() < keys_total)
        out += std::to_string(rows.size()) + " of " + std::to_string(keys_total) + " keys shown\n";
    if (marked)
        out += std::string("* at or above 90 % of the ") + (columns.own_limits ? "key's" : "daily") + " limit" +
               (columns.windows.any() ? " or of a window's" : "") + "\n";
    emit(out + notes_text(notes));
}

std::string days_table(const std::vector<DayRow>& rows, int64_t limit_kib, const FolderNotes& notes,
                       const std::string& source) {
    std::string out = "Daily totals, daily limit " + std::to_string(limit_kib) + " KiB per key\nfrom " + source + "\n";
    bool refusals = any_refusal_log(rows);
    // DATE and its eight blanks make 12 columns: room for a date of ten characters and the gap of
    // two.
    out += "DATE        " + pad_left("KEYS", 8) + "  " + pad_left("TOTAL KIB", 14) + "  " +
           pad_left("AT LIMIT", 8) + (refusals ? "  " + pad_left("REFUSED", 8) : "") + "\n";
    for (const DayRow& r : rows)
        out += format_day(r.day) + "  " + pad_left(std::to_string(r.keys), 8) + "  " +
               pad_left(std::to_string(r.total_kib), 14) + "  " + pad_left(std::to_string(r.at_limit), 8) +
               (refusals ? "  " + pad_left(refused_text(r.refused), 8) : "") + "\n";
    return out + notes_text(notes);
}

std::string history_table(const std::string& key, const std::vector<HistoryRow>& rows, const HistoryLimits& limits,
                          const std::string& source) {
    int64_t limit_kib = limits.limit_kib;
    const ViewWindows& windows = limits.windows;
    std::string out = "Downloads of " + printable(key) + ", last " + std::to_string(rows.size()) +
                      " days, daily limit " + (limit_kib == kUnlimitedKib ? "none (unlimited)" : std::to_string(limit_kib) + " KiB");
    for (Window w : {kWeek, kMonth})
        if (windows.shown[w])
            out += std::string(", ") + window_adjective(w) + " limit " +
                   (limits.window_limit_kib[w] == kUnlimitedKib ? std::string("none")
                                                                : std::to_string(limits.window_limit_kib[w]) + " KiB");
    out += "\nfrom " + source + "\n";
    bool refusals = any_refusal_log(rows), kinds = false, left = false;
    size_t kinds_width = 2;
    for (const HistoryRow& r : rows) {
        kinds |= r.refused_by != 0;
        kinds_width = std::max(kinds_width, refusal_kinds_text(r.refused_by).size());
        // The LEFT column appears only if left_day is among the rows. kNoLeftDay is LONG_MIN,
        // which no real day equals, so it turns the column off.
        left |= r.day == limits.left_day;
    }
    out += "DATE        " + pad_left("KIB", 12) + "  " + pad_left("MIB", 10) + "  " + pad_left("%", 7);
    for (Window w : {kWeek, kMonth})
        if (windows.shown[w])
            out += "  " + pad_left(std::string(window_column(w)) + " KIB", 12) + "  " +
                   pad_left(std::string(window_column(w)) + " %", 7);
    out += std::string(refusals ? "  " + pad_left("REFUSED", 7) : "") + (kinds ? "  " + pad_right("BY", kinds_width) : "") +
           (left ? "  " + pad_left("LEFT", 12) : "") + "\n";
    bool marked = false;
    const int64_t* shown_limit = limits.window_limit_kib;
    for (const HistoryRow& r : rows) {
        // A day without a statistics file is never marked, even if its windows are near their
        // limits.
        bool mark = r.counted && near_any_limit(r.kib, limit_kib, r.window_kib, shown_limit);
        marked |= mark;
        // A dash tells a day without a statistics file from one whose file holds 0 KiB.
        out += format_day(r.day) + "  " + pad_left(r.counted ? std::to_string(r.kib) : "-", 12) + "  " +
               pad_left(r.counted ? mib_text(r.kib) : "-", 10) + "  " +
               pad_left(r.counted ? percent_text(r.kib, limit_kib) : "-", 7);
        // Printed for uncounted days as well, because the window's earlier days may already have
        // filled it.
        for (Window w : {kWeek, kMonth})
            if (windows.shown[w])
                out += "  " + pad_left(std::to_string(r.window_kib[w]), 12) + "  " +
                       pad_left(percent_text(r.window_kib[w], shown_limit[w]), 7);
        out += std::string(refusals ? "  " + pad_left(refused_text(r.refused), 7) : "") +
               (kinds ? "  " + pad_right(refusal_kinds_text(r.refused_by), kinds_width) : "");
        // Only left_day's line gets a figure; the others get 12 blanks, which keep the mark after
        // it in line. A left_day without a file counts as 0 KiB: with a daily limit of 1000 and
        // 4700 of a weekly 5000 used, 300 is left.
        if (left)
            out += "  " + pad_left(r.day == limits.left_day
                                       ? left_text(left_kib(r.counted ? r.kib : 0, limit_kib, r.window_kib, shown_limit))
                                       : "",
                                   12);
        out += std::string(mark ? " *" : "") + "\n";
    }
    if (marked)
        out += std::string("* at or above 90 % of the daily limit") + (windows.any() ? " or of a window's" : "") + "\n";
    return out;
}
