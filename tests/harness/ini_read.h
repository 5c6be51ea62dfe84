// A key of a file as the gate reads it: one load, one look-up.
#pragma once

#include <cstddef>

#include "core/ini_file.h"

inline void read_key(const char* path, const char* section, const char* key, const char* fallback, char* out,
                     size_t room) {
    IniFile file;
    ini_load(path, &file);
    ini_get(file, section, key, fallback, out, room);
}
