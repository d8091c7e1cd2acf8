#pragma once

// What a list reader must give for a list answer, worked out the plain way: the full reader's
// tree of the whole text, and each element's canonical text taken from it.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/fast_reader.h"
#include "json/json.h"

namespace agent::testing {

inline json::Kind tree_kind(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null: return json::Kind::kNull;
    case json::Value::value_t::boolean: return json::Kind::kBoolean;
    case json::Value::value_t::number_integer: return json::Kind::kInteger;
    case json::Value::value_t::number_unsigned: return json::Kind::kUnsigned;
    case json::Value::value_t::number_float: return json::Kind::kFloat;
    case json::Value::value_t::string: return json::Kind::kString;
    case json::Value::value_t::object: return json::Kind::kObject;
    case json::Value::value_t::array: return json::Kind::kArray;
    default: return json::Kind::kMissing;
  }
}

// The member `name` of `value`, when `value` is an object that has one.
inline const json::Value* tree_member(const json::Value* value, std::string_view name) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(name);
  return found == value->end() ? nullptr : &*found;
}

inline json::Picked tree_pick(const json::Value* value) {
  json::Picked picked;
  if (value == nullptr) return picked;
  picked.kind = tree_kind(*value);
  if (value->is_number_unsigned()) picked.unsigned_value = value->get<uint64_t>();
  // "-0" is a signed zero in the tree, and zero is not negative.
  if (picked.kind == json::Kind::kInteger && value->get<int64_t>() == 0) {
    picked.kind = json::Kind::kUnsigned;
  }
  if (value->is_string()) picked.string_value = value->get<std::string>();
  return picked;
}

// One line per fact of a list reading, so that two readings compare as text and a test's
// failure shows where they part.
inline std::string picked_text(const json::Picked& picked) {
  std::string text = std::to_string(static_cast<int>(picked.kind));
  if (picked.kind == json::Kind::kUnsigned) text += " " + std::to_string(picked.unsigned_value);
  if (picked.kind == json::Kind::kString) text += " \"" + picked.string_value + "\"";
  return text;
}

inline std::string key_text(const json::ItemKey& key) {
  json::Picked picked{key.kind, key.unsigned_value, std::string(key.string_value())};
  return picked_text(picked);
}

inline std::string describe(const json::ListDocument& doc) {
  if (doc.too_long) return "too long\n";
  std::string text = "root " + std::to_string(static_cast<int>(doc.root)) + "\nlist " +
                     picked_text(doc.list) + "\ncount " + picked_text(doc.count) + "\n";
  for (const json::ListItem& item : doc.items) {
    text += "item " + key_text(item.key) + " " + item.text.str() + "\n";
  }
  return text;
}

inline std::string describe(const Result<json::ListDocument>& read) {
  return read.ok() ? describe(read.value()) : "error: " + read.error().chain() + "\n";
}

// The reading of `text` with `shape` made from the full reader's tree.
inline Result<json::ListDocument> tree_read_list(std::string_view text,
                                                 const json::ListShape& shape) {
  std::string_view members[2] = {shape.list_member, shape.count_member};
  const size_t unique = shape.list_member.empty() ? 0 : shape.count_member.empty() ? 1 : 2;
  Result<json::Value> parsed = json::parse(text, {.unique_top_level_members = {members, unique}});
  if (!parsed.ok()) return std::move(parsed.error());
  json::ListDocument doc;
  const json::Value& root = parsed.value();
  doc.root = tree_kind(root);
  const json::Value* list = &root;
  if (!shape.list_member.empty()) {
    list = tree_member(&root, shape.list_member);
    if (!shape.count_member.empty()) doc.count = tree_pick(tree_member(&root, shape.count_member));
  }
  doc.list = tree_pick(list);
  if (list == nullptr || !list->is_array()) return doc;
  if (list->size() > shape.max_items) {
    json::ListDocument too_long;
    too_long.too_long = true;
    return too_long;
  }
  for (const json::Value& element : *list) {
    json::Picked key = tree_pick(tree_member(&element, shape.key_member));
    json::ItemKey item_key{key.kind, key.unsigned_value, nullptr};
    if (key.kind == json::Kind::kString) {
      item_key.string = std::make_unique<std::string>(std::move(key.string_value));
    }
    doc.items.push_back({json::canonical_text(element), std::move(item_key)});
  }
  return doc;
}

}  // namespace agent::testing
