#include "collectors/envelope.h"

#include <memory>

namespace agent::collectors {

Result<json::Value> parse_envelope(std::string_view body,
                                   std::initializer_list<std::string_view> members) {
  return json::parse(body, {.unique_top_level_members = {members.begin(), members.size()}});
}

namespace {

json::Kind kind_of(const json::Value& value) {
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

json::Picked pick(const json::Value* value) {
  json::Picked picked;
  if (value == nullptr) return picked;
  picked.kind = kind_of(*value);
  if (value->is_number_unsigned()) picked.unsigned_value = value->get<uint64_t>();
  // "-0" is kept as a signed zero; it is zero all the same, and zero is not negative.
  if (value->is_number_integer() && !value->is_number_unsigned() && value->get<int64_t>() == 0) {
    picked.kind = json::Kind::kUnsigned;
  }
  if (value->is_string()) picked.string_value = value->get<std::string>();
  return picked;
}

json::ItemKey item_key(const json::Value* value) {
  json::Picked picked = pick(value);
  json::ItemKey key{picked.kind, picked.unsigned_value, nullptr};
  if (picked.kind == json::Kind::kString) {
    key.string = std::make_unique<std::string>(std::move(picked.string_value));
  }
  return key;
}

// The full reader's reading of a list answer, in the fast reader's form. The text is checked
// before any tree is built: the tree of a large page costs many times the page, and a page the
// fast reader declined is almost always one the full reader refuses.
Result<json::ListDocument> read_list_fully(std::string_view body, const json::ListShape& shape) {
  std::string_view members[2] = {shape.list_member, shape.count_member};
  const json::ParseOptions options{
      .unique_top_level_members = {members, shape.list_member.empty()    ? size_t{0}
                                            : shape.count_member.empty() ? size_t{1}
                                                                         : size_t{2}}};
  if (Result<void> valid = json::check(body, options); !valid.ok()) {
    return std::move(valid.error());
  }
  Result<json::Value> parsed = json::parse(body, options);
  if (!parsed.ok()) return std::move(parsed.error());
  json::ListDocument doc;
  const json::Value& root = parsed.value();
  doc.root = kind_of(root);
  const json::Value* list = &root;
  if (!shape.list_member.empty()) {
    list = member(root, shape.list_member);
    if (!shape.count_member.empty()) doc.count = pick(member(root, shape.count_member));
  }
  doc.list = pick(list);
  if (list == nullptr || !list->is_array()) return doc;
  if (list->size() > shape.max_items) {
    json::ListDocument too_long;
    too_long.too_long = true;
    return too_long;
  }
  doc.items.reserve(list->size());
  for (const json::Value& element : *list) {
    doc.items.push_back(
        {json::canonical_text(element), item_key(member(element, shape.key_member))});
  }
  return doc;
}

}  // namespace

Result<json::ListDocument> read_list(std::string_view body, const json::ListShape& shape) {
  {
    json::ListDocument doc;
    if (json::fast_read_list(body, shape, doc) != json::ListRead::kDeclined) return doc;
  }
  return read_list_fully(body, shape);
}

Result<std::string> read_canonical(std::string_view body) {
  {
    std::string text;
    if (json::fast_canonical_text(body, text)) return text;
  }
  if (Result<void> valid = json::check(body); !valid.ok()) return std::move(valid.error());
  Result<json::Value> parsed = json::parse(body);
  if (!parsed.ok()) return std::move(parsed.error());
  return json::canonical_text(parsed.value());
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
