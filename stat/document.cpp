#include "stat/document.h"

void read_settings_document(const char* settings_path, SettingsDocument* doc) {
    if (settings_path[0]) ini_load(settings_path, &doc->file);
    if (!doc->found()) {
        doc->settings = default_settings();
        return;
    }
    doc->settings = read_setup(doc->file, doc->setup);
    each_section_entry(
        doc->file.text, doc->file.len,
        [](LimitSection section, const LimitEntry& entry, void* context) {
            static_cast<SettingsDocument*>(context)->limits[section].push_back(entry);
        },
        doc);
}
