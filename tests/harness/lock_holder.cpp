// What another process does to the gate's folder, for the end-to-end tests.
// Built for each platform, so it acts through the same system as the gate.
//   lock_holder LOCK_FILE KEY SECONDS READY_FILE
//     holds the gate's lock for one key, as a run stuck in its update would;
//   lock_holder hold-open FILE MILLISECONDS READY_FILE
//     holds FILE open as a virus scanner or backup agent does: on Windows
//     without delete sharing, so it can't be replaced meanwhile.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/layout.h"
#include "store/files/names.h"
#include "core/text.h"
#include "platform/winops.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool say_ready(const char* path) {
    OsFile ready = os_open_for_overwrite(path);
    if (ready == kNoFile) return false;
    os_close(ready);
    return true;
}

int hold_open(const char* path, int ms, const char* ready) {
#ifdef _WIN32
    wchar_t wide[1024];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1024) <= 0) return 1;
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
#else
    OsFile h = os_open_for_read(path);
    if (h == kNoFile) return 1;
#endif
    if (!say_ready(ready)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#ifdef _WIN32
    CloseHandle(h);
#else
    os_close(h);
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    if (strcmp(argv[1], "hold-open") == 0) return hold_open(argv[2], std::atoi(argv[3]), argv[4]);
    uint32_t slot = lock_slot(argv[2]);
    char temp[kLockTempRoom];
    if (!make_lock_temp_path(argv[1], temp, sizeof temp)) return 1;
    OsFile lock = os_lock_slot(argv[1], slot, 0, temp);
    if (lock == kNoFile) return 1;
    if (!say_ready(argv[4])) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
    os_unlock_slot(lock, slot);
    return 0;
}
