// Existence probes: every existence test of the gate goes through these.
// `include_hidden` false makes an entry with the hidden attribute count as
// absent. A bare drive letter with its colon ("D:") is probed as its root
// ("D:\"); the caller's text is never changed.
#pragma once

// True when `path` names an existing entry that is not a directory.
bool path_is_file(bool include_hidden, const char* path);

// True when `path` names an existing directory.
bool path_is_dir(bool include_hidden, const char* path);
