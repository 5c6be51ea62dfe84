#include "gate/run.h"

#include "gate/accounting.h"
#include "gate/reply.h"
#include "gate/settings.h"
#include "gate/text.h"
#include "gate/layout.h"
#include "gate/store_files.h"
#include "gate/store_odbc.h"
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
    if (path_chars(current_dir) > kPathChars) return;

    GateSettings settings = load_settings(current_dir, request.usage_key);
    char reply_path[kPathRoom];
    // Without a settings file at the start there is no server folder to answer in.
    bool has_reply = settings.settings_found && make_reply_path(settings.server_dir, request.reply_id, reply_path);
    if (!has_reply) reply_path[0] = '\0';
    uint32_t request_kb = measure_request_kb(request.download_path);
    if (has_reply) remove_stale_reply(reply_path);
    if (is_exempt(request) || settings.key_unlimited) return;

    // The statistics files, as the store or as the database's fallback;
    // without a statistics folder they can't be formed.
    FileStoreState files{};
    files.flush = settings.flush;
    bool has_stats = make_stats_dir(current_dir, files.stats_dir);
    TotalsStore file_totals = file_store(&files);
    bool abandoned = false, loaded = false;
    const OdbcStoreState database = {settings.odbc, settings.odbc_table, settings.store_text_cut, &abandoned, &loaded};
    TotalsStore database_totals = odbc_store(&database);
    const TotalsStore* local = has_stats ? &file_totals : nullptr;
    StoreChoice stores = {settings.store == StoreKind::odbc ? &database_totals : local, local, settings.fallback};
    const RecordOptions record = {settings.log_refusals, request.download_path};
    Denial denial = account_request(stores, has_stats ? files.stats_dir : nullptr, request.usage_key, request_kb,
                                    settings.key_limit_kib, request.scope_letter, record);
    if (has_reply) write_denial(reply_path, denial);
    // Once a driver manager was loaded the run ends without unloading it: its
    // work may still be blocked in the driver, and no driver's clean-up at
    // exit (seen to abort under Wine) may touch a run whose outcome is
    // already in files.
    if (abandoned || loaded) os_exit_now(0);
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
