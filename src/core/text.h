#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace agent::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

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

}  // namespace agent::text
