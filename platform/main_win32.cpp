// Windows: the C run-time splits the command line into UTF-16 arguments
// (wmain, linked with -municode), by the same rules as its 8-bit split; each
// becomes UTF-8 here, so no name outside the ANSI code page turns into '?'.
#include <windows.h>

#include "platform/entry.h"

namespace {

// A command line holds at most 32767 UTF-16 units; each takes at most three
// bytes of UTF-8, and every argument its terminator.
constexpr int kCommandLineUnits = 32768;
constexpr int kArgTextRoom = 4 * kCommandLineUnits;

}  // namespace

// The C run-time's entry with -municode; declared by no header of its own.
int wmain(int argc, wchar_t** wargv);

int wmain(int argc, wchar_t** wargv) {
    static_assert(kArgTextRoom >= 3 * kCommandLineUnits + kCommandLineUnits, "argument text room");
    char text[kArgTextRoom];
    char* argv[kCommandLineUnits + 1];
    if (argc < 0 || argc > kCommandLineUnits) argc = 0;
    int used = 0;
    for (int i = 0; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, text + used, kArgTextRoom - used,
                                    nullptr, nullptr);
        if (n <= 0) {   // can't happen within the limits above; an empty argument then
            n = 1;
            text[used] = '\0';
        }
        argv[i] = text + used;
        used += n;
    }
    argv[argc] = nullptr;
    return utf8_main(argc, argv);
}
