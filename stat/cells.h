// The cells the views share: numbers, percentages and keys as a person reads
// them, and columns padded in characters.
#pragma once

#include <cstdint>
#include <string>

#include "stat/views.h"

// A cell's text in a small buffer, so a view of many lines builds each in
// place; the text forms below are the same cells.
struct Cell {
    char text[32];
    size_t len = 0;
};
Cell percent_cell(int64_t kib, int64_t limit_kib);
Cell mib_cell(int64_t kib);
Cell number_cell(int64_t value);

std::string percent_text(int64_t kib, int64_t limit_kib);   // "90.0", or "-" without a limit
std::string mib_text(int64_t kib);                          // "0.44"
std::string pad_left(const std::string& s, size_t width);
std::string pad_right(const std::string& s, size_t width);
std::string printable(const std::string& key);              // control bytes as \xNN
// The width printable(key) takes, in characters.
size_t printable_width(const char* key);
std::string refused_text(int64_t refused);                  // "" without a refusal log
std::string limit_text(int64_t limit_kib);                  // "unlimited" for an exempt key
std::string left_text(int64_t left_kib);                    // "-" for an exempt key
// The heading's words of the windows shown: ", weekly limit 5000 KiB".
std::string windows_heading(const ViewWindows& windows);
