#include "gate/run.h"

#include "gate/accounting.h"
#include "gate/reply.h"
#include "gate/settings.h"
#include "gate/text.h"
#include "platform/probes.h"
#include "platform/winops.h"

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
    if (!path_is_file(true, download_path)) return 0;
    OsFile file = os_open_for_read(download_path);
    if (file == kNoFile) return 0;
    uint64_t size = 0;
    bool sized = os_file_size(file, &size);
    os_close(file);
    if (!sized) return 0;  // an unknown length counts nothing rather than 4 GiB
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
    if (path_chars(current_dir) > kPathChars) return;
    char settings_path[kPathRoom], stats_dir[kPathRoom], reply_path[kPathRoom];
    // A path that does not fit stays empty and its stage then does nothing.
    (void)join_path(settings_path, {current_dir, "\\IpDailyLim.ini"});
    (void)join_path(stats_dir, {current_dir, "\\Daily_IP_Stat"});

    GateSettings settings = load_settings(settings_path, request.usage_key);
    make_reply_path(settings, request.reply_id, reply_path);
    uint32_t request_kb = measure_request_kb(request.download_path);
    remove_stale_reply(reply_path);
    if (is_exempt(request) || settings.key_unlimited) return;

    const RecordOptions record = {settings.flush, settings.log_refusals, request.download_path};
    Denial denial = account_request(current_dir, stats_dir, request.usage_key, request_kb,
                                    settings.key_limit_kb, request.scope_letter, record);
    write_denial(reply_path, denial);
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
