#include "stat/output.h"

#include <cstring>

#include "core/connection.h"

#include "platform/winops.h"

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
