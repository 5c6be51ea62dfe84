// IpDailyStat's output: standard output in pieces of whole lines, and its
// messages on the error output with their exit status.
#pragma once

#include <string>
#include <string_view>

// The size of the pieces a long listing is handed on in.
constexpr size_t kOutputPieceBytes = 64 * 1024;

// Output in pieces of whole lines, so a long listing never waits in memory.
// Each piece is written as given, its line end included; a line may come
// in more than one piece.
struct Out {
    std::string buffer;
    void line(std::string_view text) {
        buffer.append(text);
        if (buffer.size() >= kOutputPieceBytes && buffer.back() == '\n') flush();
    }
    // `text` and its line's end.
    void line_of(std::string_view text) {
        buffer.append(text).push_back('\n');
        if (buffer.size() >= kOutputPieceBytes) flush();
    }
    void flush();
};

// "IpDailyStat: MESSAGE" on the error output; returns 1, the status of an error.
int fail(const std::string& message);

// "IpDailyStat: warning: MESSAGE" on the error output, the status unchanged.
void warn(const std::string& message);
// A line on stderr that is no warning: what the administrator may like to know.
void note(const std::string& message);

// `line` with the value of every password key (PWD=, PASSWORD=) hidden.
std::string without_passwords(const std::string& line);

// `text` as the whole of the plain file `path`: written beside it and put in
// its place in one step, so a reader never sees half of it; never over a
// device, a folder or through a link, and an existing file keeps its mode.
// The exit status: 1, with the message told, when it can't be written.
int write_whole_file(const std::string& path, const std::string& text);

// A malformed command line: the message and a pointer to --help; returns 2.
int usage_error(const std::string& message);
