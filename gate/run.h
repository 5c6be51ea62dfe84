// The gate's entry and its run sequence: one run serves one download request.
#pragma once

#include <cstdint>

// The six arguments the FTP server passes, in its order. The texts are the
// argument vector's own, used verbatim.
struct GateRequest {
    const char* reply_id;       // ends the reply file's name
    const char* usage_key;      // client IP or group name: the accounting key
    const char* download_path;  // the file asked for; its size is what counts
    const char* quota_word;     // only "unlimited" (any case) is limited
    const char* level;          // a number; 0 and 1 are exempt
    const char* scope_letter;   // "g" picks the group denial text
};

// Fills `out` from the argument vector. False when fewer than six arguments
// follow the program's name; arguments past the sixth are ignored.
bool parse_request(int argc, char** argv, GateRequest* out);

// The size of the file at `download_path` in whole KiB, capped at 2^32 - 1;
// 0 when it is not an existing file, can't be opened or can't be sized.
uint32_t measure_request_kb(const char* download_path);

// True when the request is not limited: a level of 0 or 1, or a quota word
// other than "unlimited".
bool is_exempt(const GateRequest& request);

// Runs the stages on one request: settings, measuring, stale reply, exemptions,
// accounting and the denial. Every outcome is in files; nothing is returned.
void run_gate(const GateRequest& request);

// The program: banner without the six arguments, otherwise one run. Always 0.
int gate_main(int argc, char** argv);
