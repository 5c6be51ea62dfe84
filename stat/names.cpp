#include "stat/names.h"

#include <cstring>
#include <vector>

#include "core/text.h"
#include "platform/winops.h"

namespace {

constexpr char kWriteProbePrefix[] = "IpDailyStat-check-";
constexpr char kWriteProbeSuffix[] = ".tmp";
constexpr char kPageTempMark[] = ".~";

std::string formed(bool ok, const char* path) { return ok ? path : ""; }

}  // namespace

std::string settings_path_of(const std::string& cwd) {
    char path[kPathRoom];
    return formed(make_settings_path(cwd.c_str(), path), path);
}

std::string stats_dir_of(const std::string& cwd) {
    char path[kPathRoom];
    return formed(make_stats_dir(cwd.c_str(), path), path);
}

std::string refusal_log_path_of(const std::string& stats_dir, long day) {
    char path[kPathRoom];
    return formed(make_refusal_log_path(stats_dir.c_str(), civil_from_days(day), path), path);
}

bool make_write_probe_path(const char* dir, char* out, size_t room) {
    char pid[kNumberRoom];
    format_u32(os_process_id(), 1, pid);
    return join_text(out, room, {dir, "\\", kWriteProbePrefix, pid, kWriteProbeSuffix});
}

std::string page_temp_path(const std::string& page_path) {
    char pid[kNumberRoom];
    format_u32(os_process_id(), 1, pid);
    return page_path + kPageTempMark + pid;
}


bool decode_key(const std::string& encoded, std::string* key) {
    std::vector<char> text(encoded.size() + 1);
    if (!decode_key(encoded.data(), encoded.size(), text.data(), text.size())) return false;
    key->assign(text.data());   // an encoding of the gate's never holds a NUL byte
    return true;
}
