#include "collectors/envelope.h"

#include "json/event_reader.h"

namespace agent::collectors {

Result<json::Value> parse_envelope(std::string_view body,
                                   std::initializer_list<std::string_view> members) {
  return json::parse(body, {.unique_top_level_members = {members.begin(), members.size()}});
}

// What the fast reader declines (almost always a text the full reader refuses) is read by the
// full reader's events, never as a tree: a tree of a large page costs many times the page.
Result<json::ListDocument> read_list(std::string_view body, const json::ListShape& shape) {
  {
    json::ListDocument doc;
    if (json::fast_read_list(body, shape, doc) != json::ListRead::kDeclined) return doc;
  }
  return json::full_read_list(body, shape);
}

Result<std::string> read_canonical(std::string_view body) {
  {
    std::string text;
    if (json::fast_canonical_text(body, text)) return text;
  }
  return json::full_canonical_text(body);
}

std::string id_text(const json::ItemKey& key) {
  return key.kind == json::Kind::kUnsigned ? std::to_string(key.unsigned_value) : "0";
}

std::string id_text(const json::Value* value) {
  if (value == nullptr) return "0";
  if (value->is_number_unsigned()) return std::to_string(value->get<uint64_t>());
  if (value->is_number_integer() && value->get<int64_t>() >= 0) {
    return std::to_string(value->get<int64_t>());
  }
  return "0";
}

const json::Value* member(const json::Value& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace agent::collectors
