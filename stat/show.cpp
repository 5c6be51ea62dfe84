#include "stat/show.h"

#include "gate/layout.h"
#include "gate/limits.h"
#include "platform/winops.h"
#include "stat/dates.h"
#include "stat/names.h"
#include "stat/output.h"
#include "stat/scan.h"
#include "stat/views.h"

namespace {

// The page goes only where a plain file may: never over a device, a folder
// or through a link; an existing file keeps its mode.
int write_page(const std::string& path, const std::string& page) {
    uint32_t mode = 0;
    EntryKind kind = os_entry_kind(path.c_str(), &mode);
    if (kind != EntryKind::absent && kind != EntryKind::file)
        return fail("refusing to write " + shown(path) + ": it is not a plain file");
    std::string temp = page_temp_path(path);
    if (!os_replace_file(path.c_str(), temp.c_str(), page.data(), page.size(), false))
        return fail("could not write " + shown(path));
    if (kind == EntryKind::file) (void)os_set_mode(path.c_str(), mode);   // the page is written; its mode is a nicety
    return 0;
}

// The [LIMITS] entries, read once, for the limit of each key shown.
struct LimitTable {
    std::vector<LimitEntry> entries;
    int32_t daily_limit_kb;
    int64_t limit_of(const char* key) const {
        if (entries.empty()) return daily_limit_kb;   // the common folder: one limit for all
        KeyForLimits k = key_for_limits(key);
        KeyLimit best{false, daily_limit_kb, 0, -1};
        bool exact = false;
        for (const LimitEntry& e : entries) consider_entry(k, e, &best, &exact);
        // An exempt key is shown against no limit: nothing of it is counted.
        return best.unlimited ? kUnlimitedKib : best.limit_kib;
    }
};

// A key's limit and its refusals on the view's day.
KeyFacts facts_of(const FolderView& view, const LimitOf& limit_of) {
    const DayRefusals* refusals = &view.key_day_refusals;
    return {limit_of, [refusals](const char* key) { return refusals->of(key); }};
}

}  // namespace

int show(const Options& opt, const StatStore& store, const GateSettings& settings, const IniFile& settings_text) {
    std::string error, text;
    int64_t limit = settings.daily_limit_kb;
    LimitTable table{{}, settings.daily_limit_kb};
    each_limit_entry(
        settings_text.text, settings_text.len, kDayLimits,
        [](const LimitEntry& e, void* context) { static_cast<LimitTable*>(context)->entries.push_back(e); }, &table);
    LimitOf limit_of = [&table](const char* key) { return table.limit_of(key); };
    long day = opt.has_date ? days_from_civil(opt.date) : today();
    if (opt.has_key) {
        std::vector<HistoryRow> rows;
        int count = static_cast<int>(opt.days ? opt.days : 30);
        if (!store_history(store, opt.key, day, count, &rows, &error)) return fail(error);
        text = opt.csv ? history_csv(opt.key, rows, limit_of(opt.key.c_str()))
                         : history_table(opt.key, rows, limit_of(opt.key.c_str()));
    } else if (!opt.html.empty() || opt.days) {
        long count = opt.days ? opt.days : 30;
        FolderView view;
        if (!store_view(store, {day, !opt.html.empty(), day - count + 1, day}, limit_of, &view, &error))
            return fail(error);
        if (!opt.html.empty()) {
            size_t keys_total = view.keys.size();
            size_t top = static_cast<size_t>(opt.top ? opt.top : 10);
            if (view.keys.size() > top) view.keys.resize(top);
            KeyFacts facts = facts_of(view, limit_of);
            std::vector<KeyLine> lines;
            for (const KeyRow& r : view.keys) lines.push_back(facts.line(r));
            PageInfo info{timestamp(), store_source(store), limit, keys_total};
            return write_page(opt.html, html_page(lines, day, view.days, info));
        }
        text = opt.csv ? days_csv(view.days) : days_table(view.days, limit, view.notes);
    } else {
        FolderView view;
        if (!store_view(store, {day, true, day + 1, day}, limit_of, &view, &error)) return fail(error);
        size_t keys_total = view.keys.size();
        if (opt.top && view.keys.size() > static_cast<size_t>(opt.top)) view.keys.resize(static_cast<size_t>(opt.top));
        // Line by line: a day of many keys never waits whole in memory.
        Out out;
        Emit emit = [&out](const std::string& piece) { out.line(piece); };
        KeyFacts facts = facts_of(view, limit_of);
        if (opt.csv)
            keys_csv(view.keys, facts, day, emit);
        else
            keys_table(view.keys, facts, day, limit, keys_total, view.notes, emit);
        out.flush();
        return 0;
    }
    Out out;
    out.line(text);
    out.flush();
    return 0;
}

