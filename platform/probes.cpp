#include "platform/probes.h"

#include <cstring>

#include "platform/winops.h"

namespace {

// Looks `path` up and tells whether it exists, and if so whether it is a
// directory. A hidden entry is absent unless `include_hidden`.
bool probe(bool include_hidden, const char* path, bool* is_directory) {
    char drive_root[4];
    if (strlen(path) == 2 && path[1] == ':') {
        drive_root[0] = path[0];
        drive_root[1] = ':';
        drive_root[2] = '\\';
        drive_root[3] = '\0';
        path = drive_root;
    }
    FoundEntry entry{};
    if (!os_find_first(path, &entry)) return false;
    if (entry.is_hidden && !include_hidden) return false;
    *is_directory = entry.is_directory;
    return true;
}

}  // namespace

bool path_is_file(bool include_hidden, const char* path) {
    bool is_directory = false;
    return probe(include_hidden, path, &is_directory) && !is_directory;
}

bool path_is_dir(bool include_hidden, const char* path) {
    bool is_directory = false;
    return probe(include_hidden, path, &is_directory) && is_directory;
}
