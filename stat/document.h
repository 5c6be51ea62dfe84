// The settings file as IpDailyStat reads it: once, for every command.
#pragma once

#include <vector>

#include "core/ini_file.h"
#include "core/limits.h"
#include "core/settings.h"

// The settings file read once, as each of its readers takes it: the gate's
// settings, the line each [SETUP] value came from (0: its default), and
// the entries of the first section of each kind of limits, by the walk the
// gate makes lazily for one key (key_limit_stage).
struct SettingsDocument {
    IniFile file;
    GateSettings settings{};
    IniValue setup[kSetupKeyCount] = {};
    std::vector<LimitEntry> limits[kLimitSections];
    bool found() const { return settings_file_found(file); }
};
// Reads `settings_path` ("": none) into `doc`; writes nothing.
void read_settings_document(const char* settings_path, SettingsDocument* doc);
