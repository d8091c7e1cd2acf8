// Collector pages: any response body either gives an object whose named members each appeared
// once, or an Error (the same one json::check gives); identifiers read from any member are
// decimal text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "collectors/envelope.h"
#include "fuzz_check.h"

namespace {

void check_id(const agent::json::Value* value) {
  const std::string id = agent::collectors::id_text(value);
  FUZZ_CHECK(!id.empty() && id.find_first_not_of("0123456789") == std::string::npos,
             "an identifier is decimal digits");
  FUZZ_CHECK(id == "0" || id[0] != '0', "no leading zero");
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
  return 0;
}
