// Number reading against a plain 64-bit model of it, and number writing read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/text.h"

namespace {

int32_t model_read(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = *s == '-';
    if (*s == '+' || *s == '-') ++s;
    uint64_t total = 0;
    for (; *s >= '0' && *s <= '9'; ++s) total = (total * 10 + static_cast<uint64_t>(*s - '0')) % 4294967296ull;
    if (negative) total = (4294967296ull - total) % 4294967296ull;
    return static_cast<int32_t>(static_cast<uint32_t>(total));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char text[256];
    size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, n);
    text[n] = '\0';
    if (read_decimal(text) != model_read(text)) abort();

    uint32_t value = 0;
    memcpy(&value, data, size < sizeof value ? size : sizeof value);
    char digits[kNumberRoom];
    format_u32(value, static_cast<int>(size % 11), digits);
    if (static_cast<uint32_t>(read_decimal(digits)) != value) abort();
    return 0;
}
