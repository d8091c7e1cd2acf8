// Collector pages: any response body either gives an object whose named members each appeared
// once, or an Error (the same one json::check gives); identifiers read from any member are
// decimal text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "collectors/envelope.h"
#include "fuzz_check.h"
#include "json/event_reader.h"

namespace {

void check_id(const agent::json::Value* value) {
  const std::string id = agent::collectors::id_text(value);
  FUZZ_CHECK(!id.empty() && id.find_first_not_of("0123456789") == std::string::npos,
             "an identifier is decimal digits");
  FUZZ_CHECK(id == "0" || id[0] != '0', "no leading zero");
}

// A page read from the reader's events, as a page the fast reader declined is read, holds what
// the tree holds: its verdict, the count, and each element's text and key, in order.
void check_events(std::string_view body) {
  const agent::json::ListShape shape{"rows", "total", "id", 4};
  agent::Result<agent::json::ListDocument> read = agent::json::full_read_list(body, shape);
  static constexpr std::string_view kEnvelope[] = {"rows", "total"};
  agent::Result<agent::json::Value> tree =
      agent::json::parse(body, {.unique_top_level_members = kEnvelope});
  FUZZ_CHECK(read.ok() == tree.ok(), "the events' verdict is the tree's");
  if (!tree.ok()) {
    FUZZ_CHECK(read.error().chain() == tree.error().chain(), "the same error");
    return;
  }
  const agent::json::Value* rows = agent::collectors::member(tree.value(), "rows");
  const agent::json::Value* total = agent::collectors::member(tree.value(), "total");
  const agent::json::ListDocument& doc = read.value();
  if (rows != nullptr && rows->is_array() && rows->size() > shape.max_items) {
    FUZZ_CHECK(doc.too_long && doc.items.empty(), "too long, and nothing else");
    return;
  }
  FUZZ_CHECK(!doc.too_long, "not too long");
  FUZZ_CHECK((doc.root == agent::json::Kind::kObject) == tree->is_object(), "the same root");
  FUZZ_CHECK((doc.list.kind == agent::json::Kind::kArray) == (rows != nullptr && rows->is_array()),
             "the same list");
  FUZZ_CHECK(agent::collectors::id_text(total) == (doc.count.kind == agent::json::Kind::kUnsigned
                                                       ? std::to_string(doc.count.unsigned_value)
                                                       : std::string("0")),
             "the same count");
  const size_t count = rows != nullptr && rows->is_array() ? rows->size() : 0;
  FUZZ_CHECK(doc.items.size() == count, "the same number of elements");
  for (size_t i = 0; i < count; ++i) {
    const agent::json::Value& row = (*rows)[i];
    FUZZ_CHECK(doc.items[i].text == agent::json::canonical_text(row), "the same element");
    FUZZ_CHECK(agent::collectors::id_text(doc.items[i].key) ==
                   agent::collectors::id_text(agent::collectors::member(row, "id")),
               "the same key");
    const agent::json::Value* id = agent::collectors::member(row, "id");
    FUZZ_CHECK((doc.items[i].key.kind == agent::json::Kind::kString) ==
                   (id != nullptr && id->is_string()),
               "a string key as a string");
    FUZZ_CHECK(id == nullptr || !id->is_string() ||
                   doc.items[i].key.string_value() == id->get<std::string>(),
               "the same string key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // The Snipe-IT and Proxmox VE page shapes.
  const std::initializer_list<std::string_view> snipeit = {"total", "rows"};
  const std::initializer_list<std::string_view> proxmox = {"data"};
  for (const std::initializer_list<std::string_view>& members : {snipeit, proxmox}) {
    agent::Result<agent::json::Value> page = agent::collectors::parse_envelope(body, members);
    // Checking without building gives the same verdict in the same words.
    agent::Result<void> checked =
        agent::json::check(body, {.unique_top_level_members = {members.begin(), members.size()}});
    FUZZ_CHECK(checked.ok() == page.ok(), "check and parse agree");
    FUZZ_CHECK(page.ok() || checked.error().chain() == page.error().chain(), "the same error");
    if (!page.ok()) continue;
    // Another kind of value is the caller's to refuse; no member can be found in it.
    if (!page->is_object()) {
      for (std::string_view name : members) {
        FUZZ_CHECK(agent::collectors::member(page.value(), name) == nullptr, "no member");
      }
      continue;
    }
    for (std::string_view name : members) {
      const agent::json::Value* value = agent::collectors::member(page.value(), name);
      check_id(value);
      if (value == nullptr || !value->is_array()) continue;
      for (const agent::json::Value& row : *value) check_id(agent::collectors::member(row, "id"));
    }
  }
  check_events(body);
  return 0;
}
