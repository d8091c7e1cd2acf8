#include "collectors/envelope.h"

#include <limits>
#include <utility>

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

namespace {

Listing unusable(Error why) {
  Listing listing;
  listing.unusable = std::move(why);
  return listing;
}

}  // namespace

Result<Listing> read_listing(std::string_view body, const ListForm& form, const BatchBudget& budget,
                             size_t held) {
  const size_t room = budget.records_left() - held;
  Result<json::ListDocument> read =
      read_list(body, {form.list_member, form.count_member, form.key_member, room, form.arena});
  if (!read.ok()) return unusable(std::move(read.error()));
  json::ListDocument& document = read.value();
  if (document.too_long) return budget.too_many_records();
  const std::string list(form.list_member);
  const std::string count(form.count_member);
  if (list.empty() && document.root != json::Kind::kArray) {
    return unusable(Error("invalid type: expected an array"));
  }
  if (!list.empty() && document.root != json::Kind::kObject) {
    const std::string members = count.empty() ? list : count + "` and `" + list;
    return unusable(Error("invalid type: expected an object with `" + members + "`"));
  }
  if (!count.empty() && document.count.kind == json::Kind::kMissing) {
    return unusable(Error("missing field `" + count + "`"));
  }
  if (!count.empty() && (document.count.kind != json::Kind::kUnsigned ||
                         document.count.unsigned_value > std::numeric_limits<uint32_t>::max())) {
    return unusable(
        Error("invalid value for `" + count + "`: expected an integer from 0 to 4294967295"));
  }
  // A bare list is the root, an array by now.
  if (document.list.kind == json::Kind::kMissing) {
    return unusable(Error("missing field `" + list + "`"));
  }
  if (document.list.kind != json::Kind::kArray) {
    return unusable(Error("invalid type for `" + list + "`: expected an array"));
  }
  Listing listing;
  listing.items = std::move(document.items);
  listing.count = static_cast<uint32_t>(document.count.unsigned_value);
  return listing;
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
  // Unsigned values have returned already, so this sees signed ones: a signed zero gives "0" here,
  // while -5 falls through to the "0" below.
  if (value->is_number_integer() && value->get<int64_t>() >= 0) {
    return std::to_string(value->get<int64_t>());
  }
  return "0";
}

// The result points into `value`, so it must not outlive it.
const json::Value* member(const json::Value& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace agent::collectors
