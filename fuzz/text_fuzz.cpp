// UTF-8 validation against a second, table-driven reading of RFC 3629, and white-space trimming:
// the result is a piece of the input, trimming it again changes nothing, and valid text stays
// valid. Escaping for a log line leaves no C0 control, keeps valid text valid, and past its
// limit keeps no more than the limit, then says how long the value was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"

namespace {

// The well-formed byte sequences of RFC 3629, section 4, checked range by range.
bool reference_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  const auto in = [](unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  for (size_t i = 0; i < size;) {
    const unsigned char b = bytes[i];
    size_t length = 0;
    // The second byte may be any continuation byte unless the lead narrows it. E0 and F0 raise the
    // low bound, which shuts out overlong forms; ED lowers the high bound to shut out surrogates;
    // F4 lowers it to stop at U+10FFFF. So ED A0 80, which would be U+D800, fails because A0 is
    // above 9F.
    unsigned second_lo = 0x80, second_hi = 0xBF;
    if (b <= 0x7F) {
      length = 1;
    } else if (in(b, 0xC2, 0xDF)) {
      length = 2;
    } else if (b == 0xE0) {
      length = 3, second_lo = 0xA0;
    } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
      length = 3;
    } else if (b == 0xED) {
      length = 3, second_hi = 0x9F;
    } else if (b == 0xF0) {
      length = 4, second_lo = 0x90;
    } else if (in(b, 0xF1, 0xF3)) {
      length = 4;
    } else if (b == 0xF4) {
      length = 4, second_hi = 0x8F;
    } else {
      // Lands here for a stray continuation byte (80 to BF), for C0 and C1, which could only start
      // overlong forms, and for F5 to FF.
      return false;
    }
    // Has to come before the reads of bytes[i + 1] and beyond. The subtraction cannot wrap,
    // because i is below size here.
    if (size - i < length) return false;
    if (length > 1 && !in(bytes[i + 1], second_lo, second_hi)) return false;
    for (size_t k = 2; k < length; ++k) {
      if (!in(bytes[i + k], 0x80, 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = agent::text::is_valid_utf8(text);
  FUZZ_CHECK(valid == reference_utf8(text), "validation agrees with RFC 3629");

  const std::string_view trimmed = agent::text::trim_unicode_whitespace(text);
  FUZZ_CHECK(trimmed.size() <= text.size(), "trimming never grows the text");
  FUZZ_CHECK(trimmed.empty() || (trimmed.data() >= text.data() &&
                                 trimmed.data() + trimmed.size() <= text.data() + text.size()),
             "the trimmed text is a piece of the input");
  FUZZ_CHECK(agent::text::trim_unicode_whitespace(trimmed) == trimmed, "trimming is stable");
  if (valid) FUZZ_CHECK(agent::text::is_valid_utf8(trimmed), "valid text stays valid");

  // Long values made of the input, so that the limit is crossed at every kind of character.
  const std::string long_text = std::string(agent::text::kLogValueLimit - 8, 'a') +
                                std::string(text);
  for (const std::string_view value : {text, std::string_view(long_text)}) {
    const std::string escaped = agent::text::escape_controls(value);
    for (const char c : escaped) {
      FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20, "no control character is left");
    }
    if (agent::text::is_valid_utf8(value)) {
      FUZZ_CHECK(agent::text::is_valid_utf8(escaped), "valid text stays valid");
    }
    const std::string cut = "\u2026 (" + std::to_string(value.size()) + " bytes)";
    if (escaped.size() > agent::text::kLogValueLimit) {
      FUZZ_CHECK(escaped.ends_with(cut), "a cut value ends with its length");
      FUZZ_CHECK(escaped.size() - cut.size() <= agent::text::kLogValueLimit, "within the limit");
    }
  }
  return 0;
}
