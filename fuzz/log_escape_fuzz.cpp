// Log messages: whatever bytes a message holds, the escaped text carries no byte that acts on a
// terminal (ESC, BEL, BS, FF, DEL), no C1 control and nothing that ends a line or a journal entry
// (LF, CR, NUL), so the written line stays one line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log.h"
#include "fuzz_check.h"

namespace {

void check_inert(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    FUZZ_CHECK(byte != 0x1b && byte != 0x07 && byte != 0x08 && byte != 0x0c && byte != 0x7f,
               "no terminal control byte survives");
    FUZZ_CHECK(byte != '\n' && byte != '\r' && byte != '\0', "no line break survives");
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      FUZZ_CHECK(next < 0x80 || next > 0x9f, "no C1 control survives");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const std::string escaped = agent::log::escape_message(message);
  check_inert(escaped);
  FUZZ_CHECK(escaped.size() >= message.size(), "escaping never drops bytes");

  // The uncoloured line is the fixed prefix, the escaped message and one line feed.
  const std::string line =
      agent::log::format_line(agent::log::Level::kInfo, agent::log::kMain, message, false);
  const std::string prefix = " INFO halvix_agent: ";
  FUZZ_CHECK(line == prefix + escaped + "\n", "the line is the prefix, the message and LF");
  FUZZ_CHECK(line.find('\n') == line.size() - 1, "one log call writes one line");
  return 0;
}
