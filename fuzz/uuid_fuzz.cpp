// UUID text: whatever parses formats as 36 lower-case hyphenated characters that parse back to
// the same value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/uuid.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  agent::Result<agent::Uuid> uuid = agent::parse_uuid(text);
  if (!uuid.ok()) {
    FUZZ_CHECK(!uuid.error().chain().empty(), "an Error says what went wrong");
    return 0;
  }
  // The length checked is that of the raw input, so a parser that began to skip a newline after
  // the 36-character form, 37 bytes in all, would fail here.
  FUZZ_CHECK(size == 32 || size == 36 || size == 38 || size == 45, "only the four forms parse");
  const std::string formatted = uuid->to_string();
  FUZZ_CHECK(formatted.size() == 36, "the written form has 36 characters");
  for (size_t i = 0; i < formatted.size(); ++i) {
    const char c = formatted[i];
    // Hyphens at these places split the text into groups of 8, 4, 4, 4 and 12 digits, 32 digits
    // and four hyphens.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    FUZZ_CHECK(hyphen_place ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')),
               "the written form is hyphenated lower-case hex");
  }
  agent::Result<agent::Uuid> again = agent::parse_uuid(formatted);
  FUZZ_CHECK(again.ok(), "the written form parses");
  // Values are compared, not texts, because a 32-character input can never equal its 36-character
  // written form.
  FUZZ_CHECK(again.value() == uuid.value(), "the written form parses to the same value");
  return 0;
}
