// The gate's wide start-up splits a command line exactly as the C run-time's
// 8-bit one does: each command line of the table runs both echo programs,
// whose arguments must match each other and, where the rules fix them, the
// expected split. Windows only.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Runs `exe` with the raw command line `"exe" tail`, waits for it alone and
// returns its output. The output goes to a temporary file, not a pipe: a
// Wine system process started meanwhile inherits the handle and would keep a
// pipe open for ever.
std::string run_with_command_line(const std::string& exe, const std::string& tail) {
    std::string line = "\"" + exe + "\" " + tail;
    wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide, 4096) <= 0) return "<too long>";
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"ae", 0, name) == 0) return "<no temp>";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<no temp>";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = file;
    si.hStdError = file;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(nullptr, wide, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    std::string out;
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        char buf[512];
        DWORD got = 0;
        while (ReadFile(file, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    } else {
        out = "<not started>";
    }
    CloseHandle(file);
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
