#include "gate/reply.h"

#include <cstring>

#include "platform/winops.h"

namespace {

constexpr char kPerIpReply[] = "0\nDaily download limit per IP exceeded!\n";
constexpr char kGroupReply[] = "0\nDaily download limit for your group exceeded!\n";

// The reply text's buffer holds 127 characters.
static_assert(sizeof kPerIpReply - 1 <= 127 && sizeof kGroupReply - 1 <= 127, "reply text room");

}  // namespace

void remove_stale_reply(const char* reply_path) {
    // Absent, or a folder, is nothing to remove; a reply that can't be
    // removed is overwritten by a denial, or read by the server as before:
    // nothing else can be done here.
    (void)os_delete_file(reply_path);
}

void write_denial(const char* reply_path, Denial denial) {
    if (denial == Denial::none) return;
    const char* reply = denial == Denial::group ? kGroupReply : kPerIpReply;
    OsFile file = os_open_for_overwrite(reply_path);
    if (file == kNoFile) return;  // no "output" folder, or no reply path: the gate stays silent
    bool whole = os_write(file, reply, strlen(reply));
    os_close(file);
    // A reply without its whole "0" line (a full disk) must not be read as
    // one: gone, the server at least sees no half answer.
    if (!whole) (void)os_delete_file(reply_path);
}
