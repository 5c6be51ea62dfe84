#include "gate/run.h"

#include "core/layout.h"
#include "core/settings.h"
#include "core/text.h"
#include "gate/accounting.h"
#include "gate/reply.h"
#include "platform/winops.h"
#include "store/stores.h"

namespace {

constexpr char kBanner[] = "TovrikFTPD daily IP limiter v1.5\r\n";

}  // namespace

bool parse_request(int argc, char** argv, GateRequest* out) {
    if (argc < 7) return false;
    out->reply_id = argv[1];
    out->usage_key = argv[2];
    out->download_path = argv[3];
    out->quota_word = argv[4];
    out->level = argv[5];
    out->scope_letter = argv[6];
    return true;
}

uint32_t measure_request_kb(const char* download_path) {
    // The open answers for the file: absent, a folder or unreadable count 0.
    uint64_t size = 0;
    if (os_measure_file(download_path, &size) != ReadResult::ok) return 0;
    uint64_t kb = size >> 10;
    return kb > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kb);
}

bool is_exempt(const GateRequest& request) {
    int32_t level = read_decimal(request.level);
    if (level == 0 || level == 1) return true;
    return !equals_nocase(request.quota_word, "unlimited");
}

void run_gate(const GateRequest& request) {
    char current_dir[kPathRoom];
    // No folder to keep state in: one that can't be read, or of more than 255
    // characters, as a path the gate forms may not be.
    if (!os_current_directory(current_dir, sizeof current_dir)) return;
    if (!path_fits(current_dir)) return;

    IniFile settings_file;   // one read: the settings, then the key's limit
    GateSettings settings = load_settings(current_dir, &settings_file);
    char reply_path[kPathRoom];
    // Without a settings file at the start there is no server folder to answer in.
    bool has_reply = settings.settings_found && make_reply_path(settings.server_dir, request.reply_id, reply_path);
    uint32_t request_kb = measure_request_kb(request.download_path);
    if (has_reply) remove_stale_reply(reply_path);
    if (is_exempt(request)) return;
    KeyLimitStage key = key_limit_stage(settings_file, settings, request.usage_key);
    if (key.unlimited) return;

    char stats_dir[kPathRoom];
    bool has_stats = make_stats_dir(current_dir, stats_dir);
    Stores stores;
    open_stores({&settings, has_stats ? stats_dir : nullptr, nullptr, settings.flush, nullptr}, &stores);
    LocalTime now;   // the day and the logs' time, read once
    os_local_time(&now);
    Decision decision = account_request(stores, now, request.usage_key, request_kb, key.limits, request.scope_letter);
    record_refusal(stores.stats_dir, now, request.usage_key, request_kb, decision, key.limits,
                   {settings.log_refusals, request.download_path});
    if (has_reply) write_denial(reply_path, decision.denial, decision.refused_by);
    close_stores(stores);
}

int gate_main(int argc, char** argv) {
    GateRequest request;
    if (!parse_request(argc, argv, &request)) {
        os_write_stdout(kBanner, sizeof kBanner - 1);
        return 0;
    }
    run_gate(request);
    return 0;
}
