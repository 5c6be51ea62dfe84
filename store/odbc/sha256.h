// SHA-256 of a few bytes, for the table's form of a key too long for its
// column: the key's digest stands for the part that does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha256Bytes = 32;

void sha256(const void* data, size_t len, uint8_t out[kSha256Bytes]);
