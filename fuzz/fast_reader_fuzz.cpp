// The one-pass page reader against the full reader: whatever it accepts, the full reader
// accepts too and writes the same canonical text; a list it reads holds the same elements as
// the full reader's array, in order. The lists are also read into one arena that lives across
// inputs, as a listing's pages share one: whatever was declined, every text taken must stay as
// it was written while later ones are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "json/fast_reader.h"
#include "json/json.h"
#include "json/text_arena.h"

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
  const agent::json::ListRead read = agent::json::fast_read_list(text, shape, list);
  // A small first block, so that blocks are often full and begun afresh; the last input's list
  // is kept, so that its texts are checked again after this input was read into the arena.
  static agent::json::TextArena shared(64);
  static agent::json::ListDocument last;
  static std::vector<std::string> last_texts;
  agent::json::ListDocument again;
  const agent::json::ListShape in_arena{"rows", "total", "id", SIZE_MAX, &shared};
  FUZZ_CHECK(agent::json::fast_read_list(text, in_arena, again) == read,
             "the same verdict with an arena");
  FUZZ_CHECK(again.items.size() == list.items.size(), "the same elements with an arena");
  for (size_t i = 0; i < list.items.size(); ++i) {
    FUZZ_CHECK(again.items[i].text == list.items[i].text, "the same element with an arena");
  }
  for (size_t i = 0; i < last_texts.size(); ++i) {
    FUZZ_CHECK(last.items[i].text == last_texts[i], "an earlier element left as it was");
  }
  last = std::move(again);
  last_texts.clear();
  for (const agent::json::ListItem& item : last.items) last_texts.push_back(item.text.str());
  if (read != agent::json::ListRead::kDone) return 0;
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
