#include "stat/metrics.h"

#include <cstdio>

#include "core/day_log.h"
#include "core/utf16.h"
#include "core/vocabulary.h"
#include "platform/winops.h"
#include "stat/cells.h"
#include "stat/dates.h"
#include "stat/gather.h"
#include "stat/key_limits.h"
#include "stat/output.h"
#include "stat/store.h"

namespace {

// A label's value as the format writes it: `\`, `"` and a line end escaped.
std::string metric_label(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// A key's labels, from its own bytes, so no two keys share a series: a
// UTF-8 key as it is, escaped as the text format asks; any other key (the
// format holds UTF-8 alone) in its printable form, with its bytes in hex
// beside it, a label set no UTF-8 key has.
std::string key_labels(const std::string& key) {
    bool utf8 = true;
    for (size_t i = 0; utf8 && i < key.size();) {
        size_t n = utf8_char_length(key.data() + i, key.size() - i);
        utf8 = n != 0;
        i += n;
    }
    if (utf8) return "key=\"" + metric_label(key) + "\"";
    std::string hex;
    for (unsigned char c : key) {
        hex.push_back("0123456789abcdef"[c >> 4]);
        hex.push_back("0123456789abcdef"[c & 15]);
    }
    return "key=\"" + metric_label(printable(key)) + "\",key_bytes=\"" + hex + "\"";
}

// The figures the store gave, when it answered.
struct StoreFigures {
    bool up = false;
    std::string why_down;        // one line, no password
    int64_t connect_ms = -1;     // over the table
    size_t keys = 0;
    int64_t kib = 0;
    size_t at_limit = 0, near_limit = 0;
    bool farm_refusals_kept = false;
    int64_t farm_refusals = 0;
    const char* store_name = "files";
    bool clock_known = false;
    int64_t clock_offset = 0;   // this machine's clock less the store's machine's, in seconds
    std::vector<KeyLine> top;
};

// Today's view of the store, as the keys view gathers it.
void gather_store(const Options& opt, const SettingsDocument& doc, const std::string& stats_dir, StoreLink* link,
                  StoreFigures* out) {
    Stores store;
    std::string error;
    uint64_t start = os_monotonic_ms();
    bool open = open_stat_store(opt, doc.settings, stats_dir, link, &store, &error);
    out->store_name = store.name;
    if (!open) {
        out->why_down = error;
        return;
    }
    if (store.can.farm_counts) out->connect_ms = static_cast<int64_t>(os_monotonic_ms() - start);
    // The database's clock against this one's: a farm's days split where they differ.
    int64_t clock = 0;
    StoreFailure ignored{};
    if (store.chosen.ops->read_clock(store.chosen, &clock, &out->clock_known, &ignored) && out->clock_known)
        out->clock_offset = os_unix_seconds() - clock;
    SettingsLimits limits;
    read_limits(doc, &limits);
    LimitOf limit_of = [&limits](const char* key) { return limits.day_limit_of(key); };
    long day = today();
    FolderView view;
    if (!store_view(store, keys_span(day, day, day, limits.windows), limit_of, &view, &error)) {
        out->why_down = error;
        return;
    }
    out->up = true;
    const DayRow& row = view.days.front();
    out->keys = row.keys;
    out->kib = row.total_kib;
    out->at_limit = row.at_limit;
    KeyFacts facts = facts_of(view, limit_of, limits);
    for (const KeyRow& r : view.keys) {
        KeyLine line = facts.line(r);
        out->near_limit += line.near();
        if (out->top.size() < static_cast<size_t>(opt.metrics_top)) out->top.push_back(line);
    }
    out->farm_refusals_kept = view.farm_refusals;
    out->farm_refusals = view.key_day_refusals.total;
}

// The text of the file, one metric after another, each with its HELP and TYPE.
struct Exposition {
    std::string text;
    void metric(const char* name, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
    }
    void sample(const char* name, const std::string& labels, const std::string& value) {
        text += std::string(name) + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
    }
    void sample(const char* name, const std::string& labels, int64_t value) { sample(name, labels, std::to_string(value)); }
};

// KiB as bytes, held at the top of the range rather than wrapped.
int64_t bytes_of(int64_t kib) { return kib > INT64_MAX / 1024 ? INT64_MAX : kib * 1024; }

// One line, without its line ends, for a comment of the file.
std::string one_line(const std::string& text) {
    std::string out = without_passwords(text);
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

void put_store(const StoreFigures& s, const char* store_name, const char* version, Exposition* e) {
    e->metric("ipdailylim_info", "The version of IpDailyStat that wrote this file, and the store that keeps the totals.");
    e->sample("ipdailylim_info", std::string("store=\"") + store_name + "\",version=\"" + metric_label(version) + "\"", 1);
    e->metric("ipdailylim_store_up",
              "1 when the store answered this run (the statistics folder read, or the database reached), else 0.");
    if (!s.up) e->text += "# the store did not answer: " + one_line(s.why_down) + "\n";
    e->sample("ipdailylim_store_up", "", s.up ? 1 : 0);
    if (s.connect_ms >= 0) {
        e->metric("ipdailylim_store_connect_seconds", "The time this run took to connect to the database.");
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(s.connect_ms) / 1000.0);
        e->sample("ipdailylim_store_connect_seconds", "", seconds);
    }
    if (s.clock_known) {
        e->metric("ipdailylim_clock_offset_seconds",
                  "This server's clock less the database's: servers whose clocks differ count a download near "
                  "midnight on different days.");
        e->sample("ipdailylim_clock_offset_seconds", "", s.clock_offset);
    }
}

// Today's lines of the store's log by what each run took: every fallback
// and the commits taken as counted, 0 where none.
void put_fallbacks(const std::string& stats_dir, Exposition* e) {
    StoreLogDay log;
    (void)read_store_log(stats_dir, today(), &log);   // no log: no fallback today
    e->metric("ipdailylim_store_fallbacks",
              "Today's runs that found the database unusable, by the fallback they took, those whose commit "
              "went unanswered (counted), and those whose add that decides went unanswered (unknown-...).");
    // Each word a run may take, 0 where none.
    std::vector<const char*> words;
    for (const TakenWord& t : kTakenWords) words.push_back(t.word);
    words.insert(words.end(), {kCountedUnconfirmed, kRefusalUncounted});
    for (const char* name : words)
        e->sample("ipdailylim_store_fallbacks", std::string("taken=\"") + name + "\"", static_cast<int64_t>(log.taken[name]));
    e->metric("ipdailylim_store_fallbacks_unmerged",
              "Today's runs that the local files decided since IpDailyStat --merge-local last carried the day's "
              "totals: 0 once merged.");
    e->sample("ipdailylim_store_fallbacks_unmerged", "", static_cast<int64_t>(log.local_since_merge));
}

void put_traffic(const StoreFigures& s, Exposition* e) {
    if (!s.up) return;   // never zeros for figures that were not read
    e->metric("ipdailylim_keys", "Keys with a total today.");
    e->sample("ipdailylim_keys", "", static_cast<int64_t>(s.keys));
    e->metric("ipdailylim_downloaded_bytes", "Today's downloads of all keys, in bytes (their KiB times 1024).");
    e->sample("ipdailylim_downloaded_bytes", "", bytes_of(s.kib));
    e->metric("ipdailylim_keys_at_limit", "Keys whose total today reached their daily limit (the views' AT LIMIT).");
    e->sample("ipdailylim_keys_at_limit", "", static_cast<int64_t>(s.at_limit));
    e->metric("ipdailylim_keys_near_limit",
              "Keys at or above 90 % of their daily, weekly or monthly limit (the views' * mark).");
    e->sample("ipdailylim_keys_near_limit", "", static_cast<int64_t>(s.near_limit));
    if (s.farm_refusals_kept) {
        e->metric("ipdailylim_farm_refusals", "Today's refusals of every server of the farm, as the table keeps them.");
        e->sample("ipdailylim_farm_refusals", "", s.farm_refusals);
    }
    if (!s.top.empty()) {
        e->metric("ipdailylim_key_bytes", "Today's bytes of the keys with the most (--metrics-top).");
        for (const KeyLine& k : s.top)
            e->sample("ipdailylim_key_bytes", key_labels(k.key), bytes_of(k.kib));
    }
}

// This server's refusal log of today, by kind: every kind the gate writes,
// 0 where none; nothing when refusals are not logged and there is no log.
void put_refusals(const SettingsDocument& doc, const std::string& stats_dir, Exposition* e) {
    DayRefusals refusals;
    std::string error;
    bool read = read_refusals(stats_dir, today(), &refusals, &error);
    if (!refusals.exists && !doc.settings.log_refusals) return;
    e->metric("ipdailylim_refusals", "Today's refusals in this server's refusal log (LOG_REFUSALS=1), by kind.");
    if (!read) {
        e->text += "# " + one_line(error) + "\n";
        return;
    }
    for (RefusedBy by : {RefusedBy::day, RefusedBy::week, RefusedBy::month})
        for (bool group : {false, true}) refusals.by_kind.emplace(refusal_kind(group, by), 0);
    refusals.by_kind.emplace(refusal_kind(false, RefusedBy::store), 0);
    for (const auto& kind : refusals.by_kind)
        e->sample("ipdailylim_refusals", "kind=\"" + metric_label(printable(kind.first)) + "\"", kind.second);
}

}  // namespace

int write_metrics(const Options& opt, const SettingsDocument& doc, const std::string& stats_dir, StoreLink* link,
                  const char* version) {
    StoreFigures figures;
    gather_store(opt, doc, stats_dir, link, &figures);
    Exposition e;
    put_store(figures, figures.store_name, version, &e);
    put_fallbacks(stats_dir, &e);
    put_traffic(figures, &e);
    put_refusals(doc, stats_dir, &e);
    return write_whole_file(opt.metrics, e.text);
}
