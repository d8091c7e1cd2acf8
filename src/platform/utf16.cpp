/*
 * Converts between UTF-16 and UTF-8 one code point at a time, replacing what is malformed instead
 * of failing.
 */
#include "platform/utf16.h"

#include <cstdint>

#include "core/text.h"

namespace agent::platform {
namespace {

// Stands in for each unpaired surrogate in one direction and each undecodable step in the other.
constexpr char32_t kReplacement = 0xFFFD;

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // The bounds check comes before text[i + 1], so a high surrogate at the very end falls through
    // to the replacement branch.
    if (is_high(unit) && i + 1 < text.size() && is_low(text[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      text::append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(unit) || is_low(unit)) {
      text::append_utf8(out, kReplacement);
    } else {
      text::append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const text::CodePoint point = text::decode_utf8(text, i);
    const char32_t c = point.valid ? point.value : kReplacement;
    // Bad input must advance too, or the loop would not end.
    i += point.length;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace agent::platform
