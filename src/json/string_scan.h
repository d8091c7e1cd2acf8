#pragma once

#include <cstdint>

namespace agent::json {

// Bytes that end the plain run of a JSON string: a quote, a backslash, a control character or
// any byte of a multi-byte sequence. Tests eight bytes at once and returns their high bits where
// such a byte stands. The lowest flagged byte of a word is always a true one (a borrow only ever
// flags bytes above it), so its position can be taken from the mask.
inline uint64_t special_bits(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t slash = word ^ (kOnes * '\\');
  const uint64_t zero_quote = (quote - kOnes) & ~quote;
  const uint64_t zero_slash = (slash - kOnes) & ~slash;
  const uint64_t control = (word - kOnes * 0x20) & ~word;
  return (zero_quote | zero_slash | control | word) & kHighs;
}

}  // namespace agent::json
