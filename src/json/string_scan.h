#pragma once

#include <emmintrin.h>

#include <array>
#include <cassert>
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
// escape's bytes into `out` (room for six), and how many there are. Any other character is
// written as itself, never through here.
inline size_t canonical_escape(uint32_t code, char* out) {
  assert((code < 0x20 || code == '"' || code == '\\') && "a character written as itself");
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

inline bool is_special(unsigned char byte) {
  return byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80;
}

// Both builds are x86-64, where every processor has SSE2: the scans below take sixteen bytes at
// a time with it and keep no other path, which no build would compile or test.
#if defined(__SSE2__)
inline constexpr bool kSse2 = true;
#else
inline constexpr bool kSse2 = false;
#endif
static_assert(kSse2, "the JSON scans are written for SSE2 (x86-64)");

// The special bytes among the 16 at `at`, one bit each, the first byte lowest.
inline uint32_t special_mask16(const char* at) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Signed: bytes from 0x80 up are negative, so one comparison finds them and the controls.
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, slash)),
                   _mm_cmplt_epi8(chunk, space));
  return static_cast<uint32_t>(_mm_movemask_epi8(special));
}

// The special bytes among the 64 at `at` (all readable), one bit each, the first byte lowest.
inline uint64_t special_mask(const char* at) {
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i)
    mask |= static_cast<uint64_t>(special_mask16(at + 16 * i)) << (16 * i);
  return mask;
}

// The first special byte at or after `at`, or `end`. The reader scans in windows of 64 bytes
// (see SpecialWindow); this is for the text's last bytes, where no whole window fits, and out of
// line, so that the hot callers do not keep its constants in registers.
[[gnu::noinline]] inline const char* find_special(const char* at, const char* end) {
  assert(at <= end);
  while (end - at >= 16) {
    const uint32_t mask = special_mask16(at);
    if (mask != 0) return at + __builtin_ctz(mask);
    at += 16;
  }
  while (end - at >= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    const uint64_t bits = special_bits(word);
    if (bits != 0) return at + __builtin_ctzll(bits) / 8;
    at += 8;
  }
  while (at < end && !is_special(static_cast<unsigned char>(*at))) ++at;
  return at;
}

// The special bytes of a 64-byte window of the text, kept as a mask: the end of the next string
// is then a shift and a bit scan away, where a scan of its own would have waited for the load of
// its first bytes, and that for the end of the string before. One window per text, whose bytes
// stay as they were while it is read.
class SpecialWindow {
 public:
  // The first special byte at or after `at`, or `end` (the text's end, the same each time).
  const char* next(const char* at, const char* end) {
    for (;;) {
      const uintptr_t offset = reinterpret_cast<uintptr_t>(at) - window_;
      if (offset < 64) {
        const uint64_t bits = window_bits_ >> offset;
        if (bits != 0) return at + __builtin_ctzll(bits);
        at = reinterpret_cast<const char*>(window_) + 64;
      }
      if (end - at < 64) return find_special(at, end);
      window_ = reinterpret_cast<uintptr_t>(at);
      window_bits_ = special_mask(at);
    }
  }

 private:
  uintptr_t window_ = 0;  // the window's first byte; 0: none yet
  uint64_t window_bits_ = 0;
};

// The value of each byte as a hex digit, or -1.
inline constexpr std::array<int8_t, 256> kHexDigits = [] {
  std::array<int8_t, 256> digits{};
  for (size_t c = 0; c < 256; ++c) {
    digits[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                       : int8_t{-1};
  }
  return digits;
}();

// Decodes the four hex digits at `p` (all readable); negative when they are not.
inline int hex4(const char* p) {
  const auto digit = [p](int i) { return kHexDigits[static_cast<unsigned char>(p[i])]; };
  const int a = digit(0), b = digit(1), c = digit(2), d = digit(3);
  // Any -1 sets the sign bit of the OR.
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

}  // namespace agent::json
