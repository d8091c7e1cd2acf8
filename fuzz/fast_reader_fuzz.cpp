// The one-pass page reader against the full reader: whatever it accepts, the full reader
// accepts too and writes the same canonical text; a list it reads holds the same elements as
// the full reader's array, in order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/fast_reader.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string fast;
  if (agent::json::fast_canonical_text(text, fast)) {
    agent::Result<agent::json::Value> full = agent::json::parse(text);
    FUZZ_CHECK(full.ok(), "what the fast reader accepts, the full reader accepts");
    FUZZ_CHECK(agent::json::canonical_text(full.value()) == fast, "the same canonical text");
  }

  const agent::json::ListShape shape{"rows", "total", "id"};
  agent::json::ListDocument list;
  if (agent::json::fast_read_list(text, shape, list) != agent::json::ListRead::kDone) return 0;
  static constexpr std::string_view kEnvelope[] = {"rows", "total"};
  agent::Result<agent::json::Value> full =
      agent::json::parse(text, {.unique_top_level_members = kEnvelope});
  FUZZ_CHECK(full.ok(), "a list read fast is valid JSON with each envelope member once");
  const agent::json::Value& root = full.value();
  if (!root.is_object() || !root.contains("rows") || !root["rows"].is_array()) return 0;
  const agent::json::Value& rows = root["rows"];
  FUZZ_CHECK(rows.size() == list.items.size(), "the same number of elements");
  for (size_t i = 0; i < rows.size(); ++i) {
    FUZZ_CHECK(agent::json::canonical_text(rows[i]) == list.items[i].text, "the same element");
  }
  return 0;
}
