// The operating-system operations the gate relies on, one function each.
// Paths are Windows-style text (backslashes); a backend maps them to its own
// file system. The build links exactly one backend: winops_win32.cpp calls the
// real Kernel32 operations, winops_posix.cpp is our own implementation.
// No failure is reported beyond the result: every caller decides for itself.
#pragma once

#include <cstddef>
#include <cstdint>

// An open file. kNoFile stands for a failed open, as INVALID_HANDLE_VALUE does.
using OsFile = intptr_t;
constexpr OsFile kNoFile = -1;

// Largest file the INI code reads or writes whole; a larger one reads as
// unreadable and is never rewritten, so it is never cut short.
constexpr size_t kIniFileRoom = 64 * 1024;

struct FoundEntry {
    bool is_directory;
    bool is_hidden;   // Windows' hidden attribute; a leading '.' on POSIX
};

struct LocalDate {
    int year;
    int month;   // 1 to 12
    int day;     // 1 to 31
};

enum class ReadResult { ok, absent, error };

// Writes the process's current directory into `out` (no trailing backslash
// added). False when it can't be read or doesn't fit in `room` with its
// terminator; `out` is then empty.
bool os_current_directory(char* out, size_t room);

// Attributes of the first entry that matches `path` (wildcards '*' and '?'
// allowed in its last component). False when nothing matches.
bool os_find_first(const char* path, FoundEntry* out);

// Opens an existing file for sequential reading, shared with readers.
OsFile os_open_for_read(const char* path);

// The whole 64-bit length of an open file. False when it can't be read.
bool os_file_size(OsFile file, uint64_t* size);

// Opens `path` for writing, shared with readers: an existing file is opened
// at its start and not truncated, a missing one is created.
OsFile os_open_for_overwrite(const char* path);

// Writes all `len` bytes at the file's position. False on any failure.
bool os_write(OsFile file, const void* bytes, size_t len);

void os_close(OsFile file);

bool os_delete_file(const char* path);

// Creates one folder in an existing parent.
bool os_create_directory(const char* path);

void os_local_date(LocalDate* out);

// Reads a whole file of at most `room` bytes into `buf`. `absent` when the
// file does not exist; `error` when it can't be read or is larger than `room`.
ReadResult os_read_file(const char* path, char* buf, size_t room, size_t* len);

// Replaces the file at `path` whole with `len` bytes: written to a temporary
// file beside it, then renamed over it, so a reader sees the old or the new
// contents and never a part. False on any failure, the old file then intact.
bool os_replace_file(const char* path, const char* bytes, size_t len);

// The profile-string (INI) read of one or more keys of `section` in the file
// at `path`: each gets its value in the first section of that name, or its
// `fallback` when there is none, cut to its `room` with the terminator.
struct ProfileKey {
    const char* key;
    const char* fallback;
    char* out;
    size_t room;
};
void os_profile_read_keys(const char* section, const ProfileKey* keys, size_t count,
                          const char* path);

// The profile-string write: stores `value` under `key` in `section`, keeping
// every other line, creating the section and the file when missing.
bool os_profile_write(const char* section, const char* key, const char* value,
                      const char* path);

// Takes an exclusive lock on byte `slot` of the lock file at `path`, creating
// the file when missing, waiting at most `wait_ms` for another process to let
// go. The system drops the lock when the holder dies. kNoFile when no lock
// was had; otherwise release it with os_unlock_slot.
OsFile os_lock_slot(const char* path, uint32_t slot, uint32_t wait_ms);
void os_unlock_slot(OsFile lock, uint32_t slot);

// Calls `visit` with the name of every entry of the folder at `path` but "."
// and "..". False when the folder can't be read.
using VisitEntry = void (*)(const char* name, bool is_directory, void* context);
bool os_list_directory(const char* path, VisitEntry visit, void* context);

// Console output, written as given (no line-end translation).
void os_write_stdout(const char* bytes, size_t len);
