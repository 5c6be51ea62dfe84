#include "stat/output.h"

#include <cstring>

#include "core/connection.h"

#include "core/layout.h"
#include "platform/winops.h"
#include "stat/names.h"

void Out::flush() {
    os_write_stdout(buffer.data(), buffer.size());
    buffer.clear();
}

std::string without_passwords(const std::string& line) {
    std::string text = line;
    hide_password(nullptr, &text[0]);
    text.resize(strlen(text.c_str()));
    return text;
}

int fail(const std::string& message) {
    std::string text = "IpDailyStat: " + without_passwords(message) + "\n";
    os_write_stderr(text.data(), text.size());
    return 1;
}

void warn(const std::string& message) {
    std::string text = "IpDailyStat: warning: " + without_passwords(message) + "\n";
    os_write_stderr(text.data(), text.size());
}

void note(const std::string& message) {
    std::string text = "IpDailyStat: " + without_passwords(message) + "\n";
    os_write_stderr(text.data(), text.size());
}

int usage_error(const std::string& message) {
    std::string text = "IpDailyStat: " + message + " (see --help)\n";
    os_write_stderr(text.data(), text.size());
    return 2;
}

int write_whole_file(const std::string& path, const std::string& text) {
    uint32_t mode = 0;
    EntryKind kind = os_entry_kind(path.c_str(), &mode);
    if (kind != EntryKind::absent && kind != EntryKind::file)
        return fail("refusing to write " + shown(path) + ": it is not a plain file");
    std::string temp = page_temp_path(path);
    if (!os_replace_file(path.c_str(), temp.c_str(), text.data(), text.size(), false))
        return fail("could not write " + shown(path));
    if (kind == EntryKind::file) (void)os_set_mode(path.c_str(), mode);   // the file is written; its mode is a nicety
    return 0;
}
