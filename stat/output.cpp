#include "stat/output.h"

#include "platform/winops.h"

void Out::flush() {
    os_write_stdout(buffer.data(), buffer.size());
    buffer.clear();
}

int fail(const std::string& message) {
    std::string text = "IpDailyStat: " + message + "\n";
    os_write_stderr(text.data(), text.size());
    return 1;
}

int usage_error(const std::string& message) {
    std::string text = "IpDailyStat: " + message + " (see --help)\n";
    os_write_stderr(text.data(), text.size());
    return 2;
}
