#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// How the canonical writer escapes a character below U+0020, the quote and the backslash: the
// escape's bytes into `out` (room for six), and how many there are.
inline size_t canonical_escape(uint32_t code, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  switch (code) {
    case '"': out[1] = '"'; return 2;
    case '\\': out[1] = '\\'; return 2;
    case '\b': out[1] = 'b'; return 2;
    case '\f': out[1] = 'f'; return 2;
    case '\n': out[1] = 'n'; return 2;
    case '\r': out[1] = 'r'; return 2;
    case '\t': out[1] = 't'; return 2;
    default:
      std::memcpy(out + 1, "u00", 3);
      out[4] = kHex[code >> 4];
      out[5] = kHex[code & 0xF];
      return 6;
  }
}

// Copies more than 16 bytes in moves of 16, the last one over bytes already copied. Out of
// line: where it is used at all, it stands for a call to memcpy.
[[gnu::noinline]] inline void copy_blocks(char* to, const char* from, size_t count) {
  struct Block {
    uint64_t a, b;
  };
  Block block;
  for (size_t at = 0; at + 16 < count; at += 16) {
    std::memcpy(&block, from + at, 16);
    std::memcpy(to + at, &block, 16);
  }
  std::memcpy(&block, from + count - 16, 16);
  std::memcpy(to + count - 16, &block, 16);
}

}  // namespace agent::json
