// Holds the gate's lock for one key, as a run stuck in the middle of its
// update would: lock_holder LOCK_FILE KEY SECONDS READY_FILE. Built for each
// platform, so the lock is the one that platform's gate waits for.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "gate/accounting.h"
#include "platform/winops.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    uint32_t slot = lock_slot(argv[2]);
    OsFile lock = os_lock_slot(argv[1], slot, 0, true);
    if (lock == kNoFile) return 1;
    OsFile ready = os_open_for_overwrite(argv[4]);
    if (ready == kNoFile) return 1;
    os_close(ready);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
    os_unlock_slot(lock, slot);
    return 0;
}
