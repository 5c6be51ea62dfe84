// The gate's operating-system operations on POSIX. Paths arrive as
// Windows-style text and each backslash becomes '/' where a path touches the
// file system.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/winops.h"

namespace {

// Room for a native path the gate forms (at most 255 characters of UTF-8),
// and for one it is given: the longest the system accepts (PATH_MAX), so the
// requested file is measured at any length the system can open. The smaller
// room keeps the stack, and so the pages a run touches, small.
constexpr size_t kNativeRoom = 1088;
constexpr size_t kLongNativeRoom = 4096;

// Copies `path` with '/' for '\'. False for an empty path, which names no
// file, or one that does not fit.
template <size_t Room>
bool to_native(const char* path, char (&out)[Room]) {
    size_t n = strlen(path);
    if (n == 0 || n >= Room) return false;
    for (size_t i = 0; i <= n; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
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

OsFile os_open_for_read(const char* path) {
    char native[kLongNativeRoom];
    if (!to_native(path, native)) return kNoFile;
    // Non-blocking, so a named pipe in place of a file can't hold the run.
    int fd = open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    return fd < 0 ? kNoFile : fd;
}

ReadResult os_measure_file(const char* path, uint64_t* size) {
    if (path[0] == '\0') return ReadResult::absent;   // names no file
    OsFile file = os_open_for_read(path);
    if (file == kNoFile) return errno == ENOENT || errno == ENOTDIR ? ReadResult::absent : ReadResult::error;
    struct stat st;
    ReadResult result = ReadResult::error;
    if (fstat(static_cast<int>(file), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            result = ReadResult::not_a_file;
        } else if (st.st_size >= 0) {
            *size = static_cast<uint64_t>(st.st_size);
            result = ReadResult::ok;
        }
    }
    os_close(file);
    return result;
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

bool os_move_new(const char* from, const char* to) {
    char native_from[kNativeRoom], native_to[kNativeRoom];
    if (!to_native(from, native_from) || !to_native(to, native_to)) return false;
    // One step that never replaces; where the file system has no such
    // rename, a second name that can't be made over an existing one, then
    // the first name gone: the file has one of its names at every moment
    // (both, if the program is killed between the two).
    if (renameat2(AT_FDCWD, native_from, AT_FDCWD, native_to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (link(native_from, native_to) != 0) return false;
    (void)unlink(native_from);
    return true;
}

bool os_same_file(const char* a, const char* b) {
    char native_a[kNativeRoom], native_b[kNativeRoom];
    struct stat sa, sb;
    return to_native(a, native_a) && to_native(b, native_b) && lstat(native_a, &sa) == 0 &&
           lstat(native_b, &sb) == 0 && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool os_create_directory(const char* path) {
    char native[kNativeRoom];
    return to_native(path, native) && mkdir(native, 0755) == 0;
}

void os_local_time(LocalTime* out) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = local.tm_sec;
}

int64_t os_unix_seconds() { return static_cast<int64_t>(time(nullptr)); }

ReadResult os_read_file(const char* path, char* buf, size_t room, size_t* len) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return ReadResult::error;
    int fd = open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::absent : ReadResult::error;
    // A file known to be too large is not read at all: the caller makes room.
    // One known to fit is read with one call: a short read of a plain file is
    // its end, so its size stands in for the read that would find the end.
    struct stat st;
    bool stated = fstat(fd, &st) == 0;
    if (stated && S_ISDIR(st.st_mode)) {
        (void)close(fd);
        return ReadResult::not_a_file;
    }
    bool sized = stated && S_ISREG(st.st_mode);
    if (sized && static_cast<uint64_t>(st.st_size) > room) {
        (void)close(fd);
        *len = static_cast<size_t>(st.st_size);
        return ReadResult::too_large;
    }
    size_t total = 0;
    ReadResult result = ReadResult::ok;
    if (sized && static_cast<size_t>(st.st_size) < room) {
        ssize_t n = read(fd, buf, static_cast<size_t>(st.st_size) + 1);
        if (n == st.st_size) {
            (void)close(fd);
            *len = static_cast<size_t>(n);
            return ReadResult::ok;
        }
        if (n > 0) total = static_cast<size_t>(n);   // it grew, or the read was cut: read on
    }
    for (;;) {
        // One byte past the room tells a file that fits from one that doesn't.
        char* dst = total < room ? buf + total : nullptr;
        char spill;
        ssize_t n = read(fd, dst ? dst : &spill, dst ? room - total : 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { result = ReadResult::error; break; }
        if (n > 0 && !dst) {
            result = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > room
                         ? ReadResult::too_large : ReadResult::error;
            if (result == ReadResult::too_large) total = static_cast<size_t>(st.st_size);
            break;
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    (void)close(fd);  // read-only: nothing to lose
    *len = total;
    return result;
}

namespace {

// The folder part of a native path, for its fsync: "." for a bare name.
void parent_of(const char* native, char* out) {
    const char* slash = strrchr(native, '/');
    if (!slash) { strcpy(out, "."); return; }
    size_t n = slash == native ? 1 : static_cast<size_t>(slash - native);
    memcpy(out, native, n);
    out[n] = '\0';
}

// A power cut after this still finds the rename: the folder's entry is on disk.
bool sync_parent(const char* native) {
    char dir[kNativeRoom];
    parent_of(native, dir);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    (void)close(fd);
    return ok;
}

}  // namespace

bool os_replace_file(const char* path, const char* temp_path, const char* bytes, size_t len,
                     bool flush) {
    char native[kNativeRoom];
    char temp[kNativeRoom];
    if (!to_native(path, native) || !to_native(temp_path, temp)) return false;
    // A stale temporary of ours goes first; the new one is created, never
    // opened, so a link planted at its name is never written through.
    (void)unlink(temp);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = os_write(fd, bytes, len);
    if (flush) ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp, native) == 0;
    if (!ok) (void)unlink(temp);
    if (ok && flush) ok = sync_parent(native);
    return ok;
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

namespace {

bool is_unusable_lock_error(int error) {
    return error == EACCES || error == EPERM || error == ELOOP || error == EROFS || error == ETXTBSY;
}

// Opens a new lock file that every account which can write the folder can
// lock (the mode is set, not left to the umask), at `temp`, and renames it
// over `native`. For a lock file that was not writable, a link, a FIFO or
// anything else that can't carry an fcntl lock.
int replace_lock_file(const char* native, const char* temp) {
    (void)unlink(temp);
    int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    (void)fchmod(fd, 0666);   // a narrower mode only makes other accounts replace it again
    if (rename(temp, native) != 0) {
        (void)unlink(temp);
        (void)close(fd);
        return -1;
    }
    return fd;
}

// Opens the lock file as an fcntl lock needs it: a plain file open for
// writing, never through a link; `*st` is what it is. -1 with errno set when
// that can't be had.
int open_usable_lock(const char* native, struct stat* st) {
    int fd = open(native, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, st) == 0 && S_ISREG(st->st_mode)) return fd;
    (void)close(fd);
    errno = EPERM;   // a FIFO or a device can't stand for the lock file
    return -1;
}

// Replaces an unusable lock file, one run at a time: runs that replace take
// turns on a flock of the folder and look again first, so a second run never
// replaces the file that the first has just put there and locked.
int replace_unusable_lock(const char* native, const char* temp, struct stat* st) {
    char dir[kNativeRoom];
    parent_of(native, dir);
    int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return -1;
    int fd = -1;
    if (flock(dir_fd, LOCK_EX) == 0) {
        fd = open_usable_lock(native, st);
        if (fd < 0) {
            fd = replace_lock_file(native, temp);
            if (fd >= 0 && fstat(fd, st) != 0) {
                (void)close(fd);
                fd = -1;
            }
        }
    }
    (void)close(dir_fd);   // lets the next one in
    return fd;
}

// The lock file, made or replaced (through `temp`, when not null) as
// os_lock_slot says, and in `*st` the file it is. -1 when there is none.
int open_lock_file(const char* native, const char* temp, struct stat* st) {
    bool create = temp != nullptr;
    // Enough turns for: a folder removed, the file made by another run, opened.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open_usable_lock(native, st);
        if (fd >= 0) return fd;
        if (errno == ENOENT) {
            if (!create) return -1;
            fd = open(native, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                (void)fchmod(fd, 0666);   // not left to the umask: every account locks it
                if (fstat(fd, st) == 0) return fd;
                (void)close(fd);
                return -1;
            }
            if (errno == EEXIST) continue;   // another run made it first
            return -1;
        }
        // An empty folder in its place holds nothing: it goes, and the file is
        // made. A run that finds it already gone (another run removed it, or
        // made the file there) looks again rather than going on unlocked.
        if (errno == EISDIR && create &&
            (rmdir(native) == 0 || errno == ENOENT || errno == ENOTDIR))
            continue;
        if (!create || !is_unusable_lock_error(errno)) return -1;
        return replace_unusable_lock(native, temp, st);
    }
    return -1;
}

// True when the file `held` is still the one at `native`: a run that replaced
// the lock file meanwhile would otherwise hold a lock nobody else looks at.
bool still_linked(const struct stat& held, const char* native) {
    struct stat linked;
    return lstat(native, &linked) == 0 && held.st_dev == linked.st_dev && held.st_ino == linked.st_ino;
}

}  // namespace

OsFile os_lock_slot(const char* path, uint32_t slot, uint32_t wait_ms, const char* replacement) {
    char native[kNativeRoom], temp[kNativeRoom];
    if (!to_native(path, native) || (replacement && !to_native(replacement, temp))) return kNoFile;
    uint64_t deadline = monotonic_us() + static_cast<uint64_t>(wait_ms) * 1000u;
    long pause_us = 100;
    for (;;) {
        struct stat held;
        int fd = open_lock_file(native, replacement ? temp : nullptr, &held);
        if (fd < 0) return kNoFile;
        bool locked = false;
        while (!(locked = lock_byte(fd, slot, F_WRLCK))) {
            if ((errno != EACCES && errno != EAGAIN && errno != EINTR) || monotonic_us() >= deadline) break;
            struct timespec pause = {0, pause_us * 1000};
            nanosleep(&pause, nullptr);
            if (pause_us < 2000) pause_us *= 2;
        }
        if (locked && still_linked(held, native)) return fd;
        (void)close(fd);   // drops the lock on a file that was replaced
        if (!locked || monotonic_us() >= deadline) return kNoFile;
    }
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

void os_write_stderr(const char* bytes, size_t len) { (void)os_write(2, bytes, len); }

uint32_t os_process_id() { return static_cast<uint32_t>(getpid()); }

size_t os_name_units(const char* name) { return strlen(name); }

// POSIX names are compared byte for byte.
bool os_fold_name(const char* name, char* out, size_t room) {
    size_t n = strlen(name);
    if (n >= room) {
        if (room) out[0] = '\0';
        return false;
    }
    memcpy(out, name, n + 1);
    return true;
}

bool os_append(const char* path, const char* bytes, size_t len) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return false;
    int fd = open(native, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0)
        (void)fchmod(fd, 0666);   // every account of the folder appends to it
    else if (errno == EEXIST)
        fd = open(native, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = os_write(fd, bytes, len);
    ok = close(fd) == 0 && ok;
    return ok;
}

EntryKind os_entry_kind(const char* path, uint32_t* mode) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return EntryKind::error;
    struct stat st;
    if (lstat(native, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? EntryKind::absent : EntryKind::error;
    if (mode) *mode = static_cast<uint32_t>(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    if (S_ISDIR(st.st_mode)) return EntryKind::directory;
    return S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
}

EntryKind os_target_kind(const char* path) {
    char native[kNativeRoom];
    if (!to_native(path, native)) return EntryKind::error;
    struct stat st;
    if (stat(native, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? EntryKind::absent : EntryKind::error;
    if (S_ISDIR(st.st_mode)) return EntryKind::directory;
    return S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
}

const char* os_narrow_password_file() {
    return "chmod o-r it (the FTP server's account reads it as its owner or by its group), or keep the password in "
           "a data source the FTP server's account alone may read";
}

ReadableBy os_readable_by(const char* path) {
    char native[kNativeRoom];
    struct stat st;
    if (!to_native(path, native) || stat(native, &st) != 0) return ReadableBy::unknown;
    return st.st_mode & S_IROTH ? ReadableBy::others : ReadableBy::owner;
}

bool os_system_dsn_file(char* path, size_t room) {
    const char* dir = getenv("ODBCSYSINI");
    if (!dir || !*dir) dir = "/etc";
    int n = snprintf(path, room, "%s/odbc.ini", dir);
    return n > 0 && static_cast<size_t>(n) < room;
}

bool os_system_dsn_keeps_password(const char*) { return false; }

char os_path_separator() { return '/'; }

bool os_set_mode(const char* path, uint32_t mode) {
    char native[kNativeRoom];
    return to_native(path, native) && chmod(native, static_cast<mode_t>(mode)) == 0;
}

bool os_seconds_since_write(const char* path, int64_t* seconds) {
    char native[kNativeRoom];
    struct stat st;
    if (!to_native(path, native) || lstat(native, &st) != 0) return false;
    *seconds = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(st.st_mtime);
    return true;
}

bool os_free_bytes(const char* path, uint64_t* bytes) {
    char native[kNativeRoom];
    struct statvfs vfs;
    if (!to_native(path, native) || statvfs(native, &vfs) != 0) return false;
    *bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return true;
}

bool os_can_create(const char* probe_path) {
    char probe[kNativeRoom];
    if (!to_native(probe_path, probe)) return false;
    int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    (void)close(fd);
    (void)unlink(probe);
    return true;
}

char* os_ansi_to_utf8(const char*, size_t, size_t*) { return nullptr; }

uint64_t os_monotonic_ms() { return monotonic_us() / 1000u; }

void os_sleep_ms(uint32_t ms) {
    struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void* os_load_odbc() { return dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL); }

void* os_library_symbol(void* library, const char* name) { return dlsym(library, name); }

namespace {

// What the waiting thread and the work share; freed only by a wait that saw
// the work finish, so a work left running never finds it gone.
struct BoundedWork {
    void (*work)(void*);
    void* context;
    pthread_mutex_t mutex;
    pthread_cond_t done_cond;
    bool done;
};

void* run_work(void* arg) {
    auto* w = static_cast<BoundedWork*>(arg);
    w->work(w->context);
    pthread_mutex_lock(&w->mutex);
    w->done = true;
    pthread_cond_signal(&w->done_cond);
    pthread_mutex_unlock(&w->mutex);
    return nullptr;
}

}  // namespace

BoundedRun os_run_bounded(void (*work)(void* context), void* context, uint32_t wait_ms) {
    auto* w = static_cast<BoundedWork*>(malloc(sizeof(BoundedWork)));
    if (!w) return BoundedRun::not_started;
    w->work = work;
    w->context = context;
    w->done = false;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&w->mutex, nullptr);
    pthread_cond_init(&w->done_cond, &attr);
    pthread_condattr_destroy(&attr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_work, w) != 0) {
        free(w);
        return BoundedRun::not_started;
    }
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += wait_ms / 1000;
    until.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&w->mutex);
    while (!w->done && pthread_cond_timedwait(&w->done_cond, &w->mutex, &until) == 0) {
    }
    bool done = w->done;
    pthread_mutex_unlock(&w->mutex);
    if (!done) {
        (void)pthread_detach(thread);   // `w` stays: the work still uses it
        return BoundedRun::timed_out;
    }
    (void)pthread_join(thread, nullptr);
    pthread_cond_destroy(&w->done_cond);
    pthread_mutex_destroy(&w->mutex);
    free(w);
    return BoundedRun::finished;
}

void os_exit_now(int status) { _exit(status); }
