#include "gate/reply.h"

#include <cstring>

#include "platform/winops.h"

namespace {

// Per IP and for the group: the day's, and each window's.
constexpr const char* kDayReplies[2] = {"0\nDaily download limit per IP exceeded!\n",
                                        "0\nDaily download limit for your group exceeded!\n"};
constexpr const char* kWindowReplies[kWindowCount][2] = {
    {"0\nWeekly download limit per IP exceeded!\n", "0\nWeekly download limit for your group exceeded!\n"},
    {"0\nMonthly download limit per IP exceeded!\n", "0\nMonthly download limit for your group exceeded!\n"},
};

}  // namespace

void remove_stale_reply(const char* reply_path) {
    // Absent, or a folder, is nothing to remove; a reply that can't be
    // removed is overwritten by a denial, or read by the server as before:
    // nothing else can be done here.
    (void)os_delete_file(reply_path);
}

void write_denial(const char* reply_path, Denial denial, RefusedBy refused_by) {
    if (denial == Denial::none) return;
    int group = denial == Denial::group ? 1 : 0;
    Window w = kWeek;
    const char* reply = window_of_refusal(refused_by, &w) ? kWindowReplies[w][group] : kDayReplies[group];
    OsFile file = os_open_for_overwrite(reply_path);
    if (file == kNoFile) return;  // no "output" folder, or no reply path: the gate stays silent
    bool whole = os_write(file, reply, strlen(reply));
    os_close(file);
    // A reply without its whole "0" line (a full disk) must not be read as
    // one: gone, the server at least sees no half answer.
    if (!whole) (void)os_delete_file(reply_path);
}
