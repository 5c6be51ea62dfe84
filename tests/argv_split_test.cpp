// The gate's wide start-up splits a command line exactly as the C run-time's
// 8-bit one does: each command line of the table runs both echo programs,
// whose arguments must match each other and, where the rules fix them, the
// expected split. Windows only.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Runs `exe` with the raw command line `"exe" tail` and returns its output.
std::string run_with_command_line(const std::string& exe, const std::string& tail) {
    std::string line = "\"" + exe + "\" " + tail;
    wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide, 4096) <= 0) return "<too long>";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return "<no pipe>";
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(nullptr, wide, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(write_end);
    std::string out;
    if (started) {
        char buf[512];
        DWORD got = 0;
        while (ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    } else {
        out = "<not started>";
    }
    CloseHandle(read_end);
    std::string lines;   // standard output is in text mode: CR LF
    for (char c : out)
        if (c != '\r') lines.push_back(c);
    return lines;
}

struct SplitCase {
    const char* command_tail;
    const char* want;   // the "[arg]" lines; nullptr where only the two splits must agree
};

const SplitCase kCases[] = {
    {"a b  c", "[a]\n[b]\n[c]\n"},
    {"a\tb \t c", "[a]\n[b]\n[c]\n"},
    {"\"a b\" c", "[a b]\n[c]\n"},
    {"x\"a b\"y", "[xa by]\n"},
    {"a\\\"b", "[a\"b]\n"},
    {"a\\\\\"b c\"", "[a\\b c]\n"},
    {"a\\\\\\\"b", "[a\\\"b]\n"},
    {"a\\b\\\\c d\\", "[a\\b\\\\c]\n[d\\]\n"},
    {"\"\" x", "[]\n[x]\n"},
    {"\"a\\\\\" b", "[a\\]\n[b]\n"},
    {"17 10.0.0.7 \"C:\\ftp\\pub\\big file.iso\" unlimited 2 i",
     "[17]\n[10.0.0.7]\n[C:\\ftp\\pub\\big file.iso]\n[unlimited]\n[2]\n[i]\n"},
    {"\"a\"\"b\" c", nullptr},
    {"\"unterminated group", nullptr},
    {"a\\\\\\\\\"\" b", nullptr},
};

TEST(ArgumentSplit, WideStartUpSplitsAsTheEightBitOne) {
    const char* dir = std::getenv("IPDAILYLIM_ARGV_ECHO");
    if (!dir) GTEST_SKIP() << "IPDAILYLIM_ARGV_ECHO names no folder";
    std::string ansi = std::string(dir) + "\\argv_echo_ansi.exe";
    std::string wide = std::string(dir) + "\\argv_echo_wide.exe";
    for (const SplitCase& c : kCases) {
        std::string by_ansi = run_with_command_line(ansi, c.command_tail);
        std::string by_wide = run_with_command_line(wide, c.command_tail);
        EXPECT_EQ(by_wide, by_ansi) << c.command_tail;
        if (c.want) {
            EXPECT_EQ(by_wide, c.want) << c.command_tail;
        }
    }
}

}  // namespace
