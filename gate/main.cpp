/*
 * Passes the arguments unchanged to gate_main and returns its result, 0 on every path, refusals
 * included.
 */
#include "gate/run.h"
#include "platform/entry.h"

int utf8_main(int argc, char** argv) { return gate_main(argc, argv); }
