// The program's entry as the gate's code sees it: the argument vector in
// UTF-8, whatever the platform's start-up hands over. Each program defines
// utf8_main; the build links one of main_posix.cpp or main_win32.cpp.
#pragma once

int utf8_main(int argc, char** argv);
