// POSIX: the argument vector's bytes are the program's text as they are.
#include "platform/entry.h"

int main(int argc, char** argv) { return utf8_main(argc, argv); }
