#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace agent::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed multi-byte UTF-8 sequence at `p` (lead byte 0x80 or above,
// `left` bytes available), or 0 when it is malformed: an overlong form, a surrogate, a code
// point past U+10FFFF or a truncated sequence. Inline: the JSON readers call it per character.
inline size_t utf8_sequence_length(const unsigned char* p, size_t left) {
  const unsigned char b0 = p[0];
  const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;
    if (b0 == 0xED && p[1] > 0x9F) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;
    if (b0 == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Writes the UTF-8 form of `code` (at most U+10FFFF, not a surrogate) at `out`, which has room
// for four bytes, and returns its length. Inline: the JSON reader calls it per escape.
inline size_t encode_utf8(char32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

inline void append_utf8(std::string& out, char32_t code) {
  char bytes[4];
  out.append(bytes, encode_utf8(code, bytes));
}

// The cause used when a file's bytes are not UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// One code point decoded from strict UTF-8 (shortest form only, no surrogates, nothing past
// U+10FFFF). A malformed sequence comes back as `valid == false` with length 1, so a scan always
// moves on by at least one byte.
struct CodePoint {
  char32_t value = 0;
  size_t length = 1;
  bool valid = false;
};
CodePoint decode_utf8(std::string_view bytes, size_t at);

// Removes characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// Space and tab: HTTP's optional white space around a field value or a list member.
inline constexpr std::string_view kBlanks = " \t";

// `text` without any of the bytes of `characters` at either end.
std::string_view trim(std::string_view text, std::string_view characters = kBlanks);

// What a decimal number too large for its type reads as: nothing, or the type's largest value.
enum class TooLarge { kNothing, kLargest };

// `digits` as a number when it is one or more ASCII decimal digits and nothing else: no sign,
// no blank, no "0x" (leading zeros are allowed and mean nothing). Nothing otherwise, and for a
// value past T's largest unless `too_large` says kLargest.
template <std::integral T>
std::optional<T> parse_decimal(std::string_view digits, TooLarge too_large = TooLarge::kNothing) {
  // from_chars would take a leading minus for a signed T.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  const char* const end = digits.data() + digits.size();
  T value{};
  const std::from_chars_result read = std::from_chars(digits.data(), end, value);
  // Past the largest value, `ptr` still stops after the last digit.
  if (read.ptr != end) return std::nullopt;
  if (read.ec == std::errc::result_out_of_range && too_large == TooLarge::kLargest) {
    return std::numeric_limits<T>::max();
  }
  if (read.ec != std::errc()) return std::nullopt;
  return value;
}

// How much of one server-supplied value a log line shows, in bytes of its escaped text.
inline constexpr size_t kLogValueLimit = 1024;

// Text that a server supplied, made fit to stand inside a log message: carriage return and line
// feed are written as "\r" and "\n" and every other C0 control (U+0000 to U+001F) as "\x" and two
// lower-case hexadecimal digits, so that no server can end a line early or start one that looks
// like the agent's own. Everything else is kept; the logger escapes ESC, DEL and C1 controls.
// Past kLogValueLimit bytes of escaped text the rest is left out, and the text says so and how
// long the value was, in bytes as the server sent it:
//   "vm-00000000…(more)…0000… (9000000 bytes)"  is  the first 1,024 bytes, "…", " (9000000 bytes)"
// The cut never splits an escape or a UTF-8 sequence, so the kept part may be a little shorter.
std::string escape_controls(std::string_view text);

// One message of an error chain, capped like escape_controls but at `limit` bytes and without
// escaping: for messages that carry server text nobody capped before (a URL built from a
// server's identifier, say). Shorter messages come back unchanged.
std::string capped(std::string_view message, size_t limit);

}  // namespace agent::text
