// Prints the arguments it was given, one "[text]" line each, after the
// program's name. Built twice for Windows: with the C run-time's 8-bit split
// (main) and with the gate's own entry (wmain through main_win32.cpp), so a
// test can hold the two splits of one command line side by side.
#include <cstdio>

#ifdef IPDAILYLIM_WIDE_ENTRY
#include "platform/entry.h"
#define ENTRY utf8_main
#else
#define ENTRY main
#endif

int ENTRY(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) printf("[%s]\n", argv[i]);
    return 0;
}
