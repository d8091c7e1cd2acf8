// JSON text: whatever parses has a canonical text that parses back to an equal value, and
// canonicalising that again gives the same text; written from the reader's events, without a
// tree, it is the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/event_reader.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks the option, so both forms are explored from the same corpus.
  static constexpr std::string_view kEnvelope[] = {"total", "rows", "data"};
  agent::json::ParseOptions options;
  if (size > 0 && (data[0] & 1) == 1) options.unique_top_level_members = kEnvelope;
  agent::Result<agent::json::Value> value = agent::json::parse(text, options);
  if (options.unique_top_level_members.empty()) {
    // Written from the reader's events without a tree: the same text, or the same Error.
    agent::Result<std::string> events = agent::json::full_canonical_text(text);
    FUZZ_CHECK(events.ok() == value.ok(), "the events' verdict is the tree's");
    FUZZ_CHECK(events.ok() ? events.value() == agent::json::canonical_text(value.value())
                           : events.error().chain() == value.error().chain(),
               "the events' canonical text or error is the tree's");
  }
  if (!value.ok()) {
    FUZZ_CHECK(!value.error().chain().empty(), "an Error says what went wrong");
    return 0;
  }
  const std::string canonical = agent::json::canonical_text(value.value());
  agent::Result<agent::json::Value> again = agent::json::parse(canonical);
  FUZZ_CHECK(again.ok(), "canonical text parses");
  FUZZ_CHECK(again.value() == value.value(), "canonical text parses to an equal value");
  FUZZ_CHECK(agent::json::canonical_text(again.value()) == canonical, "canonical text is stable");

  // A string holding the raw input, quoted the way bodies are built, is one JSON string again.
  std::string quoted;
  agent::json::append_quoted(quoted, canonical);
  agent::Result<agent::json::Value> literal = agent::json::parse(quoted);
  FUZZ_CHECK(literal.ok() && literal->is_string() && literal->get<std::string>() == canonical,
             "a quoted string reads back as itself");
  return 0;
}
