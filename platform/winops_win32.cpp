// The gate's operating-system operations through the real Windows API, in
// their ANSI forms. The INI write is our own (it replaces a file whole); the
// INI read is the system's, so an administrator's file reads as Windows reads it.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/ini.h"
#include "platform/winops.h"

namespace {

HANDLE to_handle(OsFile file) { return reinterpret_cast<HANDLE>(file); }

OsFile from_handle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<OsFile>(h);
}

}  // namespace

bool os_current_directory(char* out, size_t room) {
    if (room == 0) return false;
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(room), out);
    if (n == 0 || n >= room) {  // failed, or the size it would need
        out[0] = '\0';
        return false;
    }
    return true;
}

bool os_find_first(const char* path, FoundEntry* out) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(path, &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    out->is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out->is_hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    return true;
}

OsFile os_open_for_read(const char* path) {
    return from_handle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool os_file_size(OsFile file, uint64_t* size) {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(to_handle(file), &length) || length.QuadPart < 0) return false;
    *size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

OsFile os_open_for_overwrite(const char* path) {
    return from_handle(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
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

bool os_delete_file(const char* path) { return DeleteFileA(path) != 0; }

bool os_create_directory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

void os_local_date(LocalDate* out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    out->year = now.wYear;
    out->month = now.wMonth;
    out->day = now.wDay;
}

ReadResult os_read_file(const char* path, char* buf, size_t room, size_t* len) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::absent
                                                                              : ReadResult::error;
    }
    LARGE_INTEGER length;
    ReadResult result = ReadResult::error;
    DWORD got = 0;
    if (GetFileSizeEx(h, &length) && length.QuadPart >= 0 &&
        static_cast<uint64_t>(length.QuadPart) <= room &&
        ReadFile(h, buf, static_cast<DWORD>(length.QuadPart), &got, nullptr) &&
        got == static_cast<DWORD>(length.QuadPart)) {
        *len = got;
        result = ReadResult::ok;
    }
    CloseHandle(h);
    return result;
}

bool os_replace_file(const char* path, const char* bytes, size_t len) {
    if (path[0] == '\0') return false;
    char temp[MAX_PATH + 32];
    int n = snprintf(temp, sizeof temp, "%s.~%lu", path, static_cast<unsigned long>(GetCurrentProcessId()));
    if (n < 0 || n >= static_cast<int>(sizeof temp)) return false;
    HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = os_write(reinterpret_cast<OsFile>(h), bytes, len);
    ok = CloseHandle(h) != 0 && ok;
    ok = ok && MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok) DeleteFileA(temp);
    return ok;
}

void os_profile_read_keys(const char* section, const ProfileKey* keys, size_t count,
                          const char* path) {
    for (size_t i = 0; i < count; ++i) {
        const ProfileKey& k = keys[i];
        if (k.room == 0) continue;
        if (path[0] == '\0') {  // an empty path names no file; the system would look elsewhere
            ini_read_file(path, section, k.key, k.fallback, k.out, k.room);
            continue;
        }
        GetPrivateProfileStringA(section, k.key, k.fallback, k.out, static_cast<DWORD>(k.room), path);
    }
}

bool os_profile_write(const char* section, const char* key, const char* value,
                      const char* path) {
    return ini_write_file(path, section, key, value);
}

OsFile os_lock_slot(const char* path, uint32_t slot, uint32_t wait_ms) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoFile;
    ULONGLONG deadline = GetTickCount64() + wait_ms;
    for (;;) {
        OVERLAPPED at{};
        at.Offset = slot;
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return reinterpret_cast<OsFile>(h);
        DWORD error = GetLastError();
        if ((error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) || GetTickCount64() >= deadline) {
            CloseHandle(h);
            return kNoFile;
        }
        Sleep(1);
    }
}

void os_unlock_slot(OsFile lock, uint32_t slot) {
    OVERLAPPED at{};
    at.Offset = slot;
    UnlockFileEx(to_handle(lock), 0, 1, 0, &at);
    CloseHandle(to_handle(lock));
}

bool os_list_directory(const char* path, VisitEntry visit, void* context) {
    char pattern[MAX_PATH + 4];
    int n = snprintf(pattern, sizeof pattern, "%s\\*", path);
    if (path[0] == '\0' || n < 0 || n >= static_cast<int>(sizeof pattern)) return false;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        if (strcmp(data.cFileName, ".") == 0 || strcmp(data.cFileName, "..") == 0) continue;
        visit(data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, context);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return true;
}

void os_write_stdout(const char* bytes, size_t len) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;  // no console: nothing to tell
    (void)os_write(reinterpret_cast<OsFile>(out), bytes, len);
}
