// The gate's operating-system operations on POSIX. Paths arrive as
// Windows-style text and each backslash becomes '/' where a path touches the
// file system.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/ini.h"
#include "platform/winops.h"

namespace {

// Room for a native path: every path the gate forms fits in 256, and the
// temporary beside a file adds a short suffix.
constexpr size_t kNativeRoom = 320;

// Copies `path` with '/' for '\'. False for an empty path, which names no
// file, or one that does not fit.
bool to_native(const char* path, char* out) {
    size_t n = strlen(path);
    if (n == 0 || n >= kNativeRoom) return false;
    for (size_t i = 0; i <= n; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

bool is_hidden_name(const char* name) {
    return name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool entry_from_stat(const char* native, const char* name, FoundEntry* out) {
    struct stat st;
    if (stat(native, &st) != 0) return false;
    out->is_directory = S_ISDIR(st.st_mode);
    out->is_hidden = is_hidden_name(name);
    return true;
}

// Wildcards are matched in the last component only, as the Windows search
// does; the first entry the folder lists that matches is the answer.
bool find_by_pattern(char* native, char* last_slash, FoundEntry* out) {
    const char* pattern = last_slash ? last_slash + 1 : native;
    char dir[kNativeRoom];
    if (last_slash) {
        size_t n = static_cast<size_t>(last_slash - native);
        memcpy(dir, native, n);
        dir[n] = '\0';
        if (n == 0) strcpy(dir, "/");
    } else {
        strcpy(dir, ".");
    }
    if (strpbrk(dir, "*?")) return false;
    DIR* d = opendir(dir);
    if (!d) return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        if (fnmatch(pattern, e->d_name, 0) != 0) continue;
        char full[kNativeRoom * 2];
        if (snprintf(full, sizeof full, "%s/%s", dir, e->d_name) >= static_cast<int>(sizeof full))
            break;
        found = entry_from_stat(full, e->d_name, out);
        break;
    }
    closedir(d);
    return found;
}

}  // namespace

bool os_current_directory(char* out, size_t room) {
    if (room == 0) return false;
    if (!getcwd(out, room)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool os_find_first(const char* path, FoundEntry* out) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return false;
    char* last_slash = strrchr(native, '/');
    if (strpbrk(native, "*?")) return find_by_pattern(native, last_slash, out);
    return entry_from_stat(native, last_slash ? last_slash + 1 : native, out);
}

OsFile os_open_for_read(const char* path) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return kNoFile;
    // Non-blocking, so a named pipe in place of a file can't hold the run.
    int fd = open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return fd < 0 ? kNoFile : fd;
}

bool os_file_size(OsFile file, uint64_t* size) {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0 || st.st_size < 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

OsFile os_open_for_overwrite(const char* path) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return kNoFile;
    int fd = open(native, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd < 0 ? kNoFile : fd;
}

bool os_write(OsFile file, const void* bytes, size_t len) {
    const char* p = static_cast<const char*>(bytes);
    while (len > 0) {
        ssize_t n = write(static_cast<int>(file), p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void os_close(OsFile file) { (void)close(static_cast<int>(file)); }

bool os_delete_file(const char* path) {
    char native[kNativeRoom];
    return to_native(path, native) && unlink(native) == 0;
}

bool os_create_directory(const char* path) {
    char native[kNativeRoom];
    return to_native(path, native) && mkdir(native, 0755) == 0;
}

void os_local_date(LocalDate* out) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
}

ReadResult os_read_file(const char* path, char* buf, size_t room, size_t* len) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return ReadResult::error;
    int fd = open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? ReadResult::absent : ReadResult::error;
    size_t total = 0;
    ReadResult result = ReadResult::ok;
    for (;;) {
        // One byte past the room tells a file that fits from one that doesn't.
        char* dst = total < room ? buf + total : nullptr;
        char spill;
        ssize_t n = read(fd, dst ? dst : &spill, dst ? room - total : 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !dst)) { result = ReadResult::error; break; }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    (void)close(fd);  // read-only: nothing to lose
    *len = total;
    return result;
}

bool os_replace_file(const char* path, const char* bytes, size_t len) {
    char native[kNativeRoom];
    char temp[kNativeRoom];
    if (!to_native(path, native)) return false;
    int n = snprintf(temp, sizeof temp, "%s.~%ld", native, static_cast<long>(getpid()));
    if (n < 0 || n >= static_cast<int>(sizeof temp)) return false;
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = os_write(fd, bytes, len);
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp, native) == 0;
    if (!ok) (void)unlink(temp);
    return ok;
}

void os_profile_read_keys(const char* section, const ProfileKey* keys, size_t count,
                          const char* path) {
    IniFile file;   // one read for every key
    ini_load(path, &file);
    for (size_t i = 0; i < count; ++i)
        ini_get(file, section, keys[i].key, keys[i].fallback, keys[i].out, keys[i].room);
}

bool os_profile_write(const char* section, const char* key, const char* value,
                      const char* path) {
    return ini_write_file(path, section, key, value);
}

namespace {

bool lock_byte(int fd, uint32_t slot, short type) {
    struct flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(slot);
    range.l_len = 1;
    return fcntl(fd, F_SETLK, &range) == 0;
}

uint64_t monotonic_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

}  // namespace

OsFile os_lock_slot(const char* path, uint32_t slot, uint32_t wait_ms) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return kNoFile;
    int fd = open(native, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return kNoFile;
    uint64_t deadline = monotonic_us() + static_cast<uint64_t>(wait_ms) * 1000u;
    long pause_us = 100;
    while (!lock_byte(fd, slot, F_WRLCK)) {
        if ((errno != EACCES && errno != EAGAIN && errno != EINTR) || monotonic_us() >= deadline) {
            (void)close(fd);
            return kNoFile;
        }
        struct timespec pause = {0, pause_us * 1000};
        nanosleep(&pause, nullptr);
        if (pause_us < 2000) pause_us *= 2;
    }
    return fd;
}

void os_unlock_slot(OsFile lock, uint32_t slot) {
    (void)lock_byte(static_cast<int>(lock), slot, F_UNLCK);
    (void)close(static_cast<int>(lock));
}

bool os_list_directory(const char* path, VisitEntry visit, void* context) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return false;
    DIR* d = opendir(native);
    if (!d) return false;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        visit(e->d_name, e->d_type == DT_DIR, context);
    }
    closedir(d);
    return true;
}

void os_write_stdout(const char* bytes, size_t len) { (void)os_write(1, bytes, len); }
