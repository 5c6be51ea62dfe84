// The reply file, the gate's only answer to the FTP server: written only to
// refuse, as "<server_dir>\output\ask-onFilePreDownload.<reply_id>".
#pragma once

#include "gate/accounting.h"

// Deletes a reply left at `reply_path` by an earlier run.
void remove_stale_reply(const char* reply_path);

// Writes "0", LF, the denial text and LF at the start of the file at
// `reply_path`, creating it when missing: the day's text, or the week's or
// the month's for a refusal by a window. Does nothing for Denial::none.
void write_denial(const char* reply_path, Denial denial, RefusedBy refused_by);
