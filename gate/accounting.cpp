#include "gate/accounting.h"

#include "gate/text.h"
#include "platform/probes.h"

namespace {

// Room of the stored DL text as it is read: 63 characters and the terminator.
constexpr size_t kTotalRoom = 64;

Denial denial_for_scope(const char* scope_letter) {
    if (equals_nocase(scope_letter, "i")) return Denial::per_ip;
    if (equals_nocase(scope_letter, "g")) return Denial::group;
    return Denial::per_ip;
}

int32_t read_total(const char* stats_path) {
    char text[kTotalRoom];
    os_profile_read("DAILY", "DL", "0", text, sizeof text, stats_path);
    return read_decimal(text);
}

}  // namespace

bool make_stats_path(const char* current_dir, const char* usage_key, const LocalDate& date,
                     char* out) {
    char year[kNumberRoom], month[kNumberRoom], day[kNumberRoom];
    format_u32(static_cast<uint32_t>(date.year), 4, year);
    format_u32(static_cast<uint32_t>(date.month), 2, month);
    format_u32(static_cast<uint32_t>(date.day), 2, day);
    return join_text(out, kPathRoom, {current_dir, "\\Daily_IP_Stat\\IPS-", usage_key, "-", year,
                                      "-", month, "-", day, ".ini"});
}

Denial account_request(const char* current_dir, const char* stats_dir, const char* usage_key,
                       uint32_t request_kb, int32_t daily_limit_kb, const char* scope_letter) {
    // A folder that can't be created shows up below as file operations that fail.
    if (!path_is_dir(true, stats_dir)) (void)os_create_directory(stats_dir);

    LocalDate today;
    os_local_date(&today);
    char stats_path[kPathRoom];
    // A path that does not fit stays empty: no file is read and none is written,
    // so the request is judged as the day's first and not recorded.
    (void)make_stats_path(current_dir, usage_key, today, stats_path);

    bool started_today = path_is_file(true, stats_path);
    int64_t previous = started_today ? read_total(stats_path) : 0;
    int64_t new_total = previous + request_kb;
    if (new_total > daily_limit_kb)
        return started_today ? denial_for_scope(scope_letter) : Denial::per_ip;

    char digits[kNumberRoom];
    format_u32(static_cast<uint32_t>(new_total), 1, digits);
    (void)os_profile_write("DAILY", "DL", digits, stats_path);  // a failed write leaves the total as it was
    return Denial::none;
}
