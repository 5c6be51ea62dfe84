#include "gate/reply.h"

#include <cstring>

#include "platform/winops.h"

namespace {

constexpr char kPerIpReply[] = "0\nDaily download limit per IP exceeded!\n";
constexpr char kGroupReply[] = "0\nDaily download limit for your group exceeded!\n";
constexpr char kReplyFolder[] = "\\output";
constexpr char kReplyStem[] = "\\ask-onFilePreDownload.";

// The reply text's buffer holds 127 characters.
static_assert(sizeof kPerIpReply - 1 <= 127 && sizeof kGroupReply - 1 <= 127, "reply text room");

// TOVRIKPATH is read cut to its room in bytes; a cut folder starts more than
// kPathChars characters even at four bytes each, so it can never form a
// reply path.
static_assert((sizeof(GateSettings::server_dir) - 1 + 3) / 4 > kPathChars,
              "a cut server folder must not fit a reply path");

// The server looks for the reply under the exact identifier it gave, so an
// identifier can't be encoded: one that could name another file gets no reply.
bool is_plain_reply_id(const char* reply_id) {
    if (reply_id[0] == '\0') return false;
    for (const char* p = reply_id; *p; ++p)
        if (is_name_special(static_cast<unsigned char>(*p))) return false;
    return true;
}

}  // namespace

bool make_reply_path(const GateSettings& settings, const char* reply_id, char* out) {
    out[0] = '\0';
    if (!settings.settings_found || !is_plain_reply_id(reply_id)) return false;
    return join_path(out, {settings.server_dir, kReplyFolder, kReplyStem, reply_id});
}

bool make_reply_folder(const GateSettings& settings, char* out) {
    return join_path(out, {settings.server_dir, kReplyFolder});
}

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
