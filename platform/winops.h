// The operating-system operations the gate relies on, one function each.
// Paths are Windows-style UTF-8 text (backslashes); a backend maps them to its
// own file system. The build links exactly one backend: winops_win32.cpp calls
// the real Kernel32 operations (their wide forms, long paths through "\\?\"),
// winops_posix.cpp is our own implementation.
// No failure is reported beyond the result: every caller decides for itself.
#pragma once

#include <cstddef>
#include <cstdint>

// An open file. kNoFile stands for a failed open, as INVALID_HANDLE_VALUE does.
using OsFile = intptr_t;
constexpr OsFile kNoFile = -1;

// The local clock, read once when a run needs the day or the time of day.
struct LocalTime {
    int year;
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;
    int minute;
    int second;
};

// What an operation on a file found. `absent`: nothing at the path;
// `not_a_file`: a folder there; `too_large`: larger than the room given (its
// size is told); `error`: anything else that kept it from the file.
enum class ReadResult { ok, absent, not_a_file, error, too_large };

// Writes the process's current directory into `out` (no trailing backslash
// added). False when it can't be read or doesn't fit in `room` with its
// terminator; `out` is then empty.
bool os_current_directory(char* out, size_t room);

// The whole 64-bit length of the file at `path`, opened for reading and
// shared with every other access (a file another program holds open is
// still measured). `ok` with `*size`, or what kept it from the length.
ReadResult os_measure_file(const char* path, uint64_t* size);

// Opens an existing file for reading, shared with every other access.
OsFile os_open_for_read(const char* path);

// Opens `path` for writing, shared with readers: an existing file is opened
// at its start and not truncated, a missing one is created.
OsFile os_open_for_overwrite(const char* path);

// Writes all `len` bytes at the file's position. False on any failure.
bool os_write(OsFile file, const void* bytes, size_t len);

void os_close(OsFile file);

// Gives the file at `from` the name `to` in the same folder, never over an
// entry that has it: false when `to` exists or the move can't be made.
bool os_move_new(const char* from, const char* to);

// Whether `a` and `b` are two names of one file (a move stopped between
// its two steps leaves that on POSIX). Links are not followed.
bool os_same_file(const char* a, const char* b);

bool os_delete_file(const char* path);

// Creates one folder in an existing parent.
bool os_create_directory(const char* path);

void os_local_time(LocalTime* out);

// The clock as seconds since 1970-01-01 00:00 UTC, whatever the time zone:
// what a check compares with another machine's clock.
int64_t os_unix_seconds();

// Reads a whole file of at most `room` bytes into `buf`, `*len` its length.
// `absent` when the file does not exist, `not_a_file` for a folder,
// `too_large` with `*len` the file's size when it does not fit, `error` when
// it can't be read.
ReadResult os_read_file(const char* path, char* buf, size_t room, size_t* len);

// Replaces the file at `path` whole with `len` bytes, so a reader sees the old
// or the new contents and never a part: a stale file at `temp_path` is
// removed, the temporary is created there exclusively (never through a link),
// written, and renamed over `path`. With `flush`, the bytes and the rename
// reach the disk before it returns. False on any failure, the old file then
// intact and the temporary gone.
bool os_replace_file(const char* path, const char* temp_path, const char* bytes, size_t len,
                     bool flush);

// Takes an exclusive lock on byte `slot` of the lock file at `path`, waiting
// at most `wait_ms` for another process to let go. The system drops the lock
// when the holder dies. With `replacement` (a temporary's path beside it), a
// missing lock file is made so that every account that can write the folder
// can lock it, and one that can't be locked (not writable, a link, not a
// plain file) is replaced by one that can, made at `replacement` and renamed
// over it; with null only an existing file is used. The lock file is never
// opened through a link. kNoFile when no lock was had; otherwise release it
// with os_unlock_slot.
OsFile os_lock_slot(const char* path, uint32_t slot, uint32_t wait_ms, const char* replacement);
void os_unlock_slot(OsFile lock, uint32_t slot);

// Appends `len` bytes to the file at `path` in one write, creating it when
// missing so that every account that can write the folder can append (never
// through a link). Appends of different processes never mix within a write.
bool os_append(const char* path, const char* bytes, size_t len);

// What a path names, without following a link. `mode` (may be null) gets the
// permission bits on POSIX and the attributes on Windows.
enum class EntryKind { absent, file, directory, link, other, error };
EntryKind os_entry_kind(const char* path, uint32_t* mode);

// What a path names once links are followed, as an open through it finds it.
EntryKind os_target_kind(const char* path);

// The separator this system shows in paths: '\' on Windows, '/' on POSIX,
// where every '\' of a path the gate forms stands for '/'.
char os_path_separator();

// Sets the permission bits (POSIX) or attributes (Windows) from os_entry_kind.
bool os_set_mode(const char* path, uint32_t mode);

// Whether every account may read the file at `path`, not only its owner,
// its group and the system's administrators: the others' read bit on POSIX;
// on Windows an entry of Everyone, Users or Authenticated Users that allows
// reading, or no access list at all.
enum class ReadableBy { owner, others, unknown };
ReadableBy os_readable_by(const char* path);
// How to narrow a file that holds a password and that every account may
// read, in this system's words.
const char* os_narrow_password_file();

// The file of the data sources that every account sees, where the system
// keeps them in one: unixODBC's odbc.ini, in ODBCSYSINI's folder when that
// is set, else in /etc. False on Windows, whose System DSNs are in the
// registry.
bool os_system_dsn_file(char* path, size_t room);

// Whether the System DSN `dsn` keeps a password in the registry (a value
// Password or PWD that is not empty), where every account may read it.
// False on POSIX, which has no registry.
bool os_system_dsn_keeps_password(const char* dsn);

// Seconds since the entry at `path` was last written. False when unknown.
bool os_seconds_since_write(const char* path, int64_t* seconds);

// Bytes free to this account on the volume that holds `path`.
bool os_free_bytes(const char* path, uint64_t* bytes);

// True when this account may create the file at `probe_path`: it is made
// exclusively (never through a link) and removed again.
bool os_can_create(const char* probe_path);

// The process's id, to name a temporary no other live process uses.
uint32_t os_process_id();

// The longest name of one folder entry, in the units os_name_units counts:
// bytes on POSIX, UTF-16 units on Windows.
constexpr size_t kNameUnits = 255;
size_t os_name_units(const char* name);

// Writes `name` into `out` (`room` bytes) as the file system compares names:
// on Windows the invariant upper case of its UTF-16 text (NTFS keeps
// "Группа" and "группа" in one file), on POSIX the bytes as they are. False,
// with `out` empty, when it can't be converted or does not fit.
bool os_fold_name(const char* name, char* out, size_t room);

// Converts text in the system's 8-bit code page to UTF-8, into a buffer
// from malloc that the caller frees, `*out_len` bytes long. POSIX has no such
// page: null, and the caller takes the bytes as they are. Null as well when
// the conversion fails.
char* os_ansi_to_utf8(const char* bytes, size_t len, size_t* out_len);

// Calls `visit` with the name of every entry of the folder at `path` but "."
// and "..". False when the folder can't be read.
using VisitEntry = void (*)(const char* name, bool is_directory, void* context);
bool os_list_directory(const char* path, VisitEntry visit, void* context);

// Output of UTF-8 text, written as given (no line-end translation); on a
// Windows console, shown through the console's own wide output, so every
// script reads right whatever its code page.
void os_write_stdout(const char* bytes, size_t len);
void os_write_stderr(const char* bytes, size_t len);

// Milliseconds on a clock that only goes forward, for bounding waits.
uint64_t os_monotonic_ms();

// Waits `ms` milliseconds (at least; a signal may not cut it short).
void os_sleep_ms(uint32_t ms);

// The ODBC driver manager, loaded only when a run needs it: on Windows
// odbc32.dll from the system folder (never one beside the program), on POSIX
// unixODBC's libodbc.so.2. Null when it can't be loaded. It stays loaded
// until the process ends.
void* os_load_odbc();

// The address of the function `name` in a library from os_load_odbc; null
// when it has none.
void* os_library_symbol(void* library, const char* name);

// Runs `work(context)` on a thread of its own and waits at most `wait_ms`
// for it: `finished` once it has returned; `timed_out` when it is still
// running, and then goes on with it (whatever `context` points to must then
// outlive the process: it is never freed); `not_started` when no thread
// could be had, and `work` never ran.
enum class BoundedRun { finished, timed_out, not_started };
BoundedRun os_run_bounded(void (*work)(void* context), void* context, uint32_t wait_ms);

// Ends the process at once with `status`, running nothing more: for a run
// whose bounded work is still blocked inside a library.
[[noreturn]] void os_exit_now(int status);
