// The reply file, the gate's only answer to the FTP server: written only to
// refuse, as "<server_dir>\output\ask-onFilePreDownload.<reply_id>".
#pragma once

#include "gate/accounting.h"
#include "gate/settings.h"

// Forms the reply path in `out` (kPathRoom). False, with `out` empty, when
// the settings file was missing at the start of the run, when `reply_id` is
// empty or holds a byte that is_name_special() names, or when the path would
// not fit: the run then has no reply to remove or write.
bool make_reply_path(const GateSettings& settings, const char* reply_id, char* out);

// The server's "output" folder, where replies go, in `out` (kPathRoom).
bool make_reply_folder(const GateSettings& settings, char* out);

// Deletes a reply left at `reply_path` by an earlier run.
void remove_stale_reply(const char* reply_path);

// Writes "0", LF, the denial text and LF at the start of the file at
// `reply_path`, creating it when missing. Does nothing for Denial::none.
void write_denial(const char* reply_path, Denial denial);
