// The gate's operating-system operations through the real Windows API. The
// gate's text is UTF-8; here alone it becomes UTF-16 for the wide calls, and
// a name that is not UTF-8 is refused rather than guessed at. Absolute paths
// too long for the plain form go through "\\?\" (and "\\?\UNC\").
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/winops.h"

namespace {

// Room of a wide path kept on the stack; a longer one takes the heap.
constexpr size_t kWideRoom = 1024;

// Paths this long or longer take the "\\?\" form: CreateDirectoryW's plain
// limit (MAX_PATH less room for an 8.3 name) is the lowest of the calls used.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

// Sharing violations from a virus scanner, a backup agent or the indexer
// pass in a moment: retried for at most the sum of these pauses (ms).
constexpr DWORD kRetryPausesMs[] = {5, 10, 20, 40, 80, 160};

HANDLE to_handle(OsFile file) { return reinterpret_cast<HANDLE>(file); }

OsFile from_handle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<OsFile>(h);
}

bool is_passing_conflict(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

// Runs `attempt` again after each pause while it fails with a passing conflict.
template <typename Attempt>
bool with_retries(Attempt attempt) {
    for (DWORD pause : kRetryPausesMs) {
        if (attempt()) return true;
        if (!is_passing_conflict(GetLastError())) return false;
        Sleep(pause);
    }
    return attempt();
}

bool starts_with(const wchar_t* text, const wchar_t* prefix) {
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

// A path as the wide calls take it.
struct WidePath {
    wchar_t fixed[kWideRoom];
    wchar_t* heap = nullptr;
    wchar_t* text = fixed;
    WidePath() = default;
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    ~WidePath() {
        if (heap) HeapFree(GetProcessHeap(), 0, heap);
    }
};

// Room for `units` in `path`: its fixed buffer or the heap.
bool make_room(WidePath* path, size_t units) {
    if (units <= kWideRoom) return true;
    path->heap = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t)));
    path->text = path->heap;
    return path->heap != nullptr;
}

// `path` in `out` as the wide calls take it. False for an empty path, text
// that is not UTF-8, or a path the system can't resolve.
bool to_wide(const char* path, WidePath* out) {
    if (path[0] == '\0') return false;
    // Straight into the fixed buffer; only a path too long for it is sized first.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out->fixed, kWideRoom);
    if (units <= 0) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
        if (units <= 0 || !make_room(out, static_cast<size_t>(units))) return false;
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out->text, units) != units)
            return false;
    }
    if (static_cast<size_t>(units) - 1 < kPlainPathLimit || starts_with(out->text, L"\\\\?\\"))
        return true;
    // The long form takes no '/', '.' or '..': the full path resolves them.
    WidePath full;
    DWORD need = GetFullPathNameW(out->text, 0, nullptr, nullptr);
    if (need == 0 || !make_room(&full, need)) return false;
    DWORD full_len = GetFullPathNameW(out->text, need, full.text, nullptr);
    if (full_len == 0 || full_len >= need) return false;
    bool unc = starts_with(full.text, L"\\\\");   // \\server\share becomes \\?\UNC\server\share
    const wchar_t* prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
    WidePath joined;
    if (!make_room(&joined, wcslen(prefix) + full_len + 1)) return false;
    wcscpy(joined.text, prefix);
    wcscat(joined.text, full.text + (unc ? 2 : 0));
    // The joined path takes the place of the converted one.
    if (out->heap) HeapFree(GetProcessHeap(), 0, out->heap);
    out->heap = joined.heap;
    joined.heap = nullptr;
    out->text = out->heap;
    if (!out->heap) {
        wcscpy(out->fixed, joined.fixed);
        out->text = out->fixed;
    }
    return true;
}

bool to_utf8(const wchar_t* text, char* out, size_t room) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(room), nullptr, nullptr);
    if (n <= 0) {
        if (room) out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

bool os_current_directory(char* out, size_t room) {
    if (room == 0) return false;
    WidePath wide;
    DWORD n = GetCurrentDirectoryW(kWideRoom, wide.text);
    if (n == 0 || n >= kWideRoom) {  // failed, or the size it would need: longer than any room here
        out[0] = '\0';
        return false;
    }
    return to_utf8(wide.text, out, room);
}

OsFile os_open_for_read(const char* path) {
    WidePath wide;
    if (!to_wide(path, &wide)) return kNoFile;
    // Attributes only, shared with every access: a file that another process
    // holds open, even for writing, still has a size to count.
    return from_handle(CreateFileW(wide.text, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                   nullptr));
}

ReadResult os_measure_file(const char* path, uint64_t* size) {
    if (path[0] == '\0') return ReadResult::absent;   // names no file
    OsFile file = os_open_for_read(path);
    if (file == kNoFile) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::absent
                                                                              : ReadResult::error;
    }
    LARGE_INTEGER length;
    bool sized = GetFileSizeEx(to_handle(file), &length) && length.QuadPart >= 0;
    if (sized) *size = static_cast<uint64_t>(length.QuadPart);
    os_close(file);
    return sized ? ReadResult::ok : ReadResult::error;
}

OsFile os_open_for_overwrite(const char* path) {
    WidePath wide;
    if (!to_wide(path, &wide)) return kNoFile;
    HANDLE h = INVALID_HANDLE_VALUE;
    (void)with_retries([&] {
        h = CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    return from_handle(h);
}

bool os_write(OsFile file, const void* bytes, size_t len) {
    const char* p = static_cast<const char*>(bytes);
    while (len > 0) {
        DWORD chunk = len > 0x40000000u ? 0x40000000u : static_cast<DWORD>(len);
        DWORD written = 0;
        if (!WriteFile(to_handle(file), p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        len -= written;
    }
    return true;
}

void os_close(OsFile file) { CloseHandle(to_handle(file)); }

bool os_delete_file(const char* path) {
    WidePath wide;
    return to_wide(path, &wide) && DeleteFileW(wide.text) != 0;
}

bool os_move_new(const char* from, const char* to) {
    WidePath wide_from, wide_to;
    // Without MOVEFILE_REPLACE_EXISTING the move fails over an existing name.
    // Wine moves a name onto another of the same file as POSIX renames do:
    // it succeeds and both names stay. That is no move.
    return to_wide(from, &wide_from) && to_wide(to, &wide_to) && MoveFileExW(wide_from.text, wide_to.text, 0) != 0 &&
           !os_same_file(from, to);
}

namespace {

// The volume and index that name a file, its link not followed.
bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    WidePath wide;
    if (!to_wide(path, &wide)) return false;
    HANDLE h = CreateFileW(wide.text, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return known;
}

}  // namespace

bool os_same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return file_identity(a, &ia) && file_identity(b, &ib) && !(ia.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

bool os_create_directory(const char* path) {
    WidePath wide;
    return to_wide(path, &wide) && CreateDirectoryW(wide.text, nullptr) != 0;
}

void os_local_time(LocalTime* out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    out->year = now.wYear;
    out->month = now.wMonth;
    out->day = now.wDay;
    out->hour = now.wHour;
    out->minute = now.wMinute;
    out->second = now.wSecond;
}

int64_t os_unix_seconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // 100 ns steps since 1601-01-01; 1970-01-01 is 11644473600 s after it.
    uint64_t steps = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(steps / 10000000u) - 11644473600LL;
}

ReadResult os_read_file(const char* path, char* buf, size_t room, size_t* len) {
    WidePath wide;
    if (!to_wide(path, &wide)) return ReadResult::error;
    HANDLE h = INVALID_HANDLE_VALUE;
    (void)with_retries([&] {
        h = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return true;
        // A folder is refused as access denied: no use waiting for it to pass.
        DWORD attributes = GetFileAttributesW(wide.text);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(ERROR_DIRECTORY);
            return true;
        }
        return false;
    });
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_DIRECTORY) return ReadResult::not_a_file;
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::absent
                                                                              : ReadResult::error;
    }
    LARGE_INTEGER length;
    ReadResult result = ReadResult::error;
    if (GetFileSizeEx(h, &length) && length.QuadPart >= 0) {
        uint64_t size = static_cast<uint64_t>(length.QuadPart);
        if (size > room) {
            *len = static_cast<size_t>(size);
            result = size == static_cast<size_t>(size) ? ReadResult::too_large : ReadResult::error;
        } else {
            size_t total = 0;
            DWORD got = 0;
            while (total < size && ReadFile(h, buf + total, static_cast<DWORD>(size - total > 0x40000000u ? 0x40000000u : size - total), &got, nullptr) && got > 0)
                total += got;
            if (total == size) {
                *len = total;
                result = ReadResult::ok;
            }
        }
    }
    CloseHandle(h);
    return result;
}

bool os_replace_file(const char* path, const char* temp_path, const char* bytes, size_t len,
                     bool flush) {
    WidePath target_path, temp_name;
    if (!to_wide(path, &target_path) || !to_wide(temp_path, &temp_name)) return false;
    const wchar_t* target = target_path.text;
    const wchar_t* temp = temp_name.text;
    // A stale temporary of ours goes first (a link there is removed, not
    // followed); the new one is created, never opened.
    (void)DeleteFileW(temp);
    HANDLE h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = os_write(reinterpret_cast<OsFile>(h), bytes, len);
    if (flush) ok = ok && FlushFileBuffers(h) != 0;
    ok = CloseHandle(h) != 0 && ok;
    DWORD move_flags = MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0);
    ok = ok && with_retries([&] { return MoveFileExW(temp, target, move_flags) != 0; });
    if (!ok) DeleteFileW(temp);
    return ok;
}

namespace {

// The lock file's handle, never through a link: read and write access, or
// read alone, which LockFileEx takes as well, when writing is refused.
HANDLE open_lock_handle(const wchar_t* wide, bool create) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, share, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileW(wide, GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
    return h;
}

bool is_plain_file(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// True when `h` is the file that `wide` names now: a run that replaced the
// lock file meanwhile would otherwise leave this one holding a lock nobody
// else looks at.
bool still_named(HANDLE h, const wchar_t* wide) {
    HANDLE now = CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (now == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION held, named;
    bool same = GetFileInformationByHandle(h, &held) && GetFileInformationByHandle(now, &named) &&
                held.dwVolumeSerialNumber == named.dwVolumeSerialNumber && held.nFileIndexHigh == named.nFileIndexHigh &&
                held.nFileIndexLow == named.nFileIndexLow;
    CloseHandle(now);
    return same;
}

// The lock file as a plain file, made or put right as os_lock_slot says:
// an empty folder in its place is removed, and a link (the link, not its
// target); a run that finds it already put right by another opens again
// rather than going on unlocked.
HANDLE open_usable_lock(const wchar_t* wide, bool create) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        HANDLE h = open_lock_handle(wide, create);
        if (h != INVALID_HANDLE_VALUE && is_plain_file(h)) return h;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (!create) return INVALID_HANDLE_VALUE;
        DWORD attributes = GetFileAttributesW(wide);
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;   // gone meanwhile: made by the next open
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            (void)RemoveDirectoryW(wide);   // an empty folder, or a link to one; its result is the next open's
        else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            (void)DeleteFileW(wide);
        else
            return INVALID_HANDLE_VALUE;   // a plain file that can't be opened: nothing to put right
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

OsFile os_lock_slot(const char* path, uint32_t slot, uint32_t wait_ms, const char* replacement) {
    // Windows opens any file that is there for locking: nothing is ever
    // replaced, and `replacement` says only that the file may be made.
    bool create = replacement != nullptr;
    WidePath wide;
    if (!to_wide(path, &wide)) return kNoFile;
    ULONGLONG deadline = GetTickCount64() + wait_ms;
    for (;;) {
        HANDLE h = open_usable_lock(wide.text, create);
        if (h == INVALID_HANDLE_VALUE) return kNoFile;
        bool locked = false;
        for (;;) {
            OVERLAPPED at{};
            at.Offset = slot;
            if ((locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0)) break;
            DWORD error = GetLastError();
            if ((error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) || GetTickCount64() >= deadline) break;
            Sleep(1);
        }
        if (locked && still_named(h, wide.text)) return reinterpret_cast<OsFile>(h);
        CloseHandle(h);   // drops the lock on a file that was replaced
        if (!locked || GetTickCount64() >= deadline) return kNoFile;
    }
}

void os_unlock_slot(OsFile lock, uint32_t slot) {
    OVERLAPPED at{};
    at.Offset = slot;
    UnlockFileEx(to_handle(lock), 0, 1, 0, &at);
    CloseHandle(to_handle(lock));
}

bool os_list_directory(const char* path, VisitEntry visit, void* context) {
    char with_star[4096];
    int n = snprintf(with_star, sizeof with_star, "%s\\*", path);
    if (n < 0 || n >= static_cast<int>(sizeof with_star)) return false;
    WidePath pattern;
    if (!to_wide(with_star, &pattern)) return false;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern.text, &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    char name[MAX_PATH * 4];
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
        if (!to_utf8(data.cFileName, name, sizeof name)) continue;
        visit(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, context);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return true;
}

namespace {

void write_standard(DWORD which, const char* bytes, size_t len) {
    HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || len == 0) return;  // nowhere to tell
    DWORD console_mode = 0;
    if (!GetConsoleMode(out, &console_mode) || len > 0x3FFFFFFF) {
        (void)os_write(reinterpret_cast<OsFile>(out), bytes, len);   // a file or a pipe: UTF-8
        return;
    }
    int units = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(len), nullptr, 0);
    wchar_t* wide = units > 0 ? static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, sizeof(wchar_t) * units)) : nullptr;
    if (!wide) return;
    MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(len), wide, units);
    DWORD written = 0;
    (void)WriteConsoleW(out, wide, static_cast<DWORD>(units), &written, nullptr);
    HeapFree(GetProcessHeap(), 0, wide);
}

}  // namespace

void os_write_stdout(const char* bytes, size_t len) { write_standard(STD_OUTPUT_HANDLE, bytes, len); }

void os_write_stderr(const char* bytes, size_t len) { write_standard(STD_ERROR_HANDLE, bytes, len); }

uint32_t os_process_id() { return GetCurrentProcessId(); }

size_t os_name_units(const char* name) {
    int units = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    return units > 0 ? static_cast<size_t>(units) - 1 : strlen(name);
}

bool os_fold_name(const char* name, char* out, size_t room) {
    if (room) out[0] = '\0';
    wchar_t wide[kWideRoom], upper[kWideRoom];
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, kWideRoom);
    if (units <= 0) return false;
    // The invariant upper case is the one NTFS compares names by, whatever
    // the user's locale (no Turkish dotless i).
    int folded = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide, units, upper, kWideRoom,
                               nullptr, nullptr, 0);
    if (folded <= 0) return false;
    return to_utf8(upper, out, room);
}

bool os_append(const char* path, const char* bytes, size_t len) {
    WidePath wide;
    if (!to_wide(path, &wide)) return false;
    HANDLE h = INVALID_HANDLE_VALUE;
    (void)with_retries([&] {
        h = CreateFileW(wide.text, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = os_write(reinterpret_cast<OsFile>(h), bytes, len);
    ok = CloseHandle(h) != 0 && ok;
    return ok;
}

EntryKind os_entry_kind(const char* path, uint32_t* mode) {
    WidePath wide;
    if (!to_wide(path, &wide)) return EntryKind::error;
    DWORD attributes = GetFileAttributesW(wide.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::absent
                                                                              : EntryKind::error;
    }
    if (mode) *mode = attributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
    return attributes & FILE_ATTRIBUTE_DEVICE ? EntryKind::other : EntryKind::file;
}

EntryKind os_target_kind(const char* path) {
    WidePath wide;
    if (!to_wide(path, &wide)) return EntryKind::error;
    // Backup semantics open folders too; without the reparse flag, links are followed.
    HANDLE h = CreateFileW(wide.text, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::absent
                                                                              : EntryKind::error;
    }
    BY_HANDLE_FILE_INFORMATION info;
    EntryKind kind = EntryKind::error;
    if (GetFileInformationByHandle(h, &info))
        kind = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::directory : EntryKind::file;
    CloseHandle(h);
    return kind;
}

char os_path_separator() { return '\\'; }

bool os_set_mode(const char* path, uint32_t mode) {
    WidePath wide;
    const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = mode & settable;
    return to_wide(path, &wide) && SetFileAttributesW(wide.text, attributes ? attributes : FILE_ATTRIBUTE_NORMAL) != 0;
}

namespace {

// A DLL of the system folder, by its full path: one of that name planted
// beside the program or in the current folder is never the one loaded.
HMODULE load_system_dll(const wchar_t* name) {
    wchar_t path[MAX_PATH + 32];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    wcscat(path, L"\\");
    wcscat(path, name);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The access-list calls of advapi32.dll, loaded when asked for: the
// programs import nothing but KERNEL32.dll and msvcrt.dll.
struct AclApi {
    decltype(&GetNamedSecurityInfoW) get_security;
    decltype(&GetAce) get_ace;
    decltype(&CreateWellKnownSid) well_known_sid;
    decltype(&EqualSid) equal_sid;
};

template <typename F>
bool find_in(HMODULE dll, const char* name, F* out) {
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return *out != nullptr;
}

// The registry's calls of advapi32.dll, loaded as the access-list calls are.
struct RegistryApi {
    decltype(&RegOpenKeyExW) open;
    decltype(&RegQueryValueExW) query;
    decltype(&RegCloseKey) close;
};

bool load_registry_api(RegistryApi* api) {
    HMODULE dll = load_system_dll(L"advapi32.dll");
    return dll && find_in(dll, "RegOpenKeyExW", &api->open) && find_in(dll, "RegQueryValueExW", &api->query) &&
           find_in(dll, "RegCloseKey", &api->close);
}

bool load_acl_api(AclApi* api) {
    HMODULE dll = load_system_dll(L"advapi32.dll");
    return dll && find_in(dll, "GetNamedSecurityInfoW", &api->get_security) && find_in(dll, "GetAce", &api->get_ace) &&
           find_in(dll, "CreateWellKnownSid", &api->well_known_sid) && find_in(dll, "EqualSid", &api->equal_sid);
}

}  // namespace

// A System DSN is no place for the password: every account may read the registry.
const char* os_narrow_password_file() {
    return "take Users, Authenticated Users and Everyone off its access list (its Security tab, or icacls), or use "
           "integrated security";
}

ReadableBy os_readable_by(const char* path) {
    WidePath wide;
    AclApi api{};
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!to_wide(path, &wide) || !load_acl_api(&api) ||
        api.get_security(wide.text, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                         &descriptor) != ERROR_SUCCESS)
        return ReadableBy::unknown;
    ReadableBy out = dacl ? ReadableBy::owner : ReadableBy::others;   // no list: everybody may
    const WELL_KNOWN_SID_TYPE groups[] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid};
    const DWORD reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; dacl && out == ReadableBy::owner && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!api.get_ace(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & reading)) continue;
        for (WELL_KNOWN_SID_TYPE group : groups) {
            BYTE sid[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof sid;
            if (api.well_known_sid(group, nullptr, sid, &size) && api.equal_sid(sid, &allowed->SidStart))
                out = ReadableBy::others;
        }
    }
    LocalFree(descriptor);
    return out;
}

bool os_system_dsn_file(char*, size_t) { return false; }

bool os_system_dsn_keeps_password(const char* dsn) {
    char key[160];
    wchar_t wide[160];
    RegistryApi api{};
    int n = snprintf(key, sizeof key, "SOFTWARE\\ODBC\\ODBC.INI\\%s", dsn);
    HKEY source = nullptr;
    if (n <= 0 || static_cast<size_t>(n) >= sizeof key ||
        !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, key, -1, wide, sizeof wide / sizeof wide[0]) ||
        !load_registry_api(&api) ||
        api.open(HKEY_LOCAL_MACHINE, wide, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &source) != ERROR_SUCCESS)
        return false;
    bool kept = false;
    for (const wchar_t* name : {L"Password", L"PWD"}) {
        DWORD type = 0, size = 0;
        // More than the terminating zero: a password, not an empty value.
        if (api.query(source, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size > sizeof(wchar_t))
            kept = true;
    }
    api.close(source);
    return kept;
}

bool os_seconds_since_write(const char* path, int64_t* seconds) {
    WidePath wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!to_wide(path, &wide) || !GetFileAttributesExW(wide.text, GetFileExInfoStandard, &data)) return false;
    FILETIME now_ft;
    GetSystemTimeAsFileTime(&now_ft);
    ULARGE_INTEGER now, written;
    now.LowPart = now_ft.dwLowDateTime;
    now.HighPart = now_ft.dwHighDateTime;
    written.LowPart = data.ftLastWriteTime.dwLowDateTime;
    written.HighPart = data.ftLastWriteTime.dwHighDateTime;
    *seconds = (static_cast<int64_t>(now.QuadPart) - static_cast<int64_t>(written.QuadPart)) / 10000000;
    return true;
}

bool os_free_bytes(const char* path, uint64_t* bytes) {
    WidePath wide;
    ULARGE_INTEGER available;
    if (!to_wide(path, &wide) || !GetDiskFreeSpaceExW(wide.text, &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
}

bool os_can_create(const char* probe_path) {
    WidePath wide;
    if (!to_wide(probe_path, &wide)) return false;
    HANDLE h = CreateFileW(wide.text, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

char* os_ansi_to_utf8(const char* bytes, size_t len, size_t* out_len) {
    if (len == 0 || len > 0x3FFFFFFF) return nullptr;   // only called for text with bytes past ASCII
    int units = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(len), nullptr, 0);
    if (units <= 0) return nullptr;
    // The wide text is a passing step; the heap holds it for large files.
    wchar_t* wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, sizeof(wchar_t) * units));
    if (!wide) return nullptr;
    char* out = nullptr;
    if (MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(len), wide, units) == units) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
        out = n > 0 ? static_cast<char*>(malloc(static_cast<size_t>(n))) : nullptr;
        if (out && WideCharToMultiByte(CP_UTF8, 0, wide, units, out, n, nullptr, nullptr) == n) {
            *out_len = static_cast<size_t>(n);
        } else {
            free(out);
            out = nullptr;
        }
    }
    HeapFree(GetProcessHeap(), 0, wide);
    return out;
}

uint64_t os_monotonic_ms() { return GetTickCount64(); }

void os_sleep_ms(uint32_t ms) { Sleep(ms); }

void* os_load_odbc() { return reinterpret_cast<void*>(load_system_dll(L"odbc32.dll")); }

void* os_library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

namespace {

struct BoundedWork {
    void (*work)(void*);
    void* context;
};

DWORD WINAPI run_work(LPVOID arg) {
    auto* w = static_cast<BoundedWork*>(arg);
    w->work(w->context);
    return 0;
}

}  // namespace

BoundedRun os_run_bounded(void (*work)(void* context), void* context, uint32_t wait_ms) {
    auto* w = static_cast<BoundedWork*>(HeapAlloc(GetProcessHeap(), 0, sizeof(BoundedWork)));
    if (!w) return BoundedRun::not_started;
    w->work = work;
    w->context = context;
    HANDLE thread = CreateThread(nullptr, 0, run_work, w, 0, nullptr);
    if (!thread) {
        HeapFree(GetProcessHeap(), 0, w);
        return BoundedRun::not_started;
    }
    if (WaitForSingleObject(thread, wait_ms) != WAIT_OBJECT_0) return BoundedRun::timed_out;   // `w` stays
    CloseHandle(thread);
    HeapFree(GetProcessHeap(), 0, w);
    return BoundedRun::finished;
}

void os_exit_now(int status) {
    // Not ExitProcess: it would call into every DLL, the blocked one among them.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) {
    }
}
