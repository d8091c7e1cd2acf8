#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/batch_limit.h"
#include "core/error.h"
#include "core/result.h"
#include "json/fast_reader.h"
#include "json/json.h"

namespace agent::collectors {

// Parses a response body that must be one JSON object whose `members` each appear once at the
// top level. Only those members count: another top-level name that repeats keeps its last value,
// as everywhere else. Invalid JSON, text after the value, nesting deeper than json::kMaxDepth
// and a repeated named member are Errors with the JSON reader's description (of the first of
// them in the text); whether the named members are present and of the right type is the
// caller's to check.
Result<json::Value> parse_envelope(std::string_view body,
                                   std::initializer_list<std::string_view> members);

// A list answer (see json::ListShape) with each element's canonical text. The fast reader does
// the work; whatever it declines is read again by the full reader, as parse_envelope (or
// json::parse for a bare list) reads it, so errors are the full reader's and so is the last word.
// A list longer than `shape.max_items` comes back with `too_long` set and nothing else, whatever
// follows it in the text: the caller refuses it as more than it can take.
Result<json::ListDocument> read_list(std::string_view body, const json::ListShape& shape);

// Where a list answer keeps its list, as json::ListShape names it. How long the list may be is
// not the answer's to say but the batch's: read_listing takes that from the budget.
struct ListForm {
  // The top-level object's member that holds the list; empty: the answer is the list itself.
  std::string_view list_member;
  // A top-level member that must hold a count from 0 to 4294967295; empty: none.
  std::string_view count_member;
  std::string_view key_member;
  json::TextArena* arena = nullptr;
};

// A list answer as read_listing reads it.
struct Listing {
  // Why the answer holds no list of its form, when it holds none: the JSON reader's error, or
  // the first kind the form does not find, looked at from the outside in ("invalid type:
  // expected an object with `total` and `rows`", "missing field `total`", "invalid value for
  // `total`: expected an integer from 0 to 4294967295", "invalid type for `rows`: expected an
  // array"; a bare list: "invalid type: expected an array"). Nothing else is filled in then.
  std::optional<Error> unusable;
  std::vector<json::ListItem> items;
  uint32_t count = 0;  // the count member's value
};

// Reads a list answer (read_list) no further than the batch has room for, `held` being the
// elements the caller keeps already that `budget` does not count yet. One element more and
// the failure is the budget's too_many_records(), as it stands: past the batch limit the
// collector fails, whatever else the answer holds. Anything else wrong with the answer is
// `unusable`, for the caller to report in its own words or pass over.
Result<Listing> read_listing(std::string_view body, const ListForm& form, const BatchBudget& budget,
                             size_t held = 0);

// The canonical text of a whole document, read the same way.
Result<std::string> read_canonical(std::string_view body);

// The identifier text of a list element's key: plain decimal when it is a non-negative integer,
// otherwise "0", as id_text.
std::string id_text(const json::ItemKey& key);

// The identifier text of a number member: plain decimal when `value` is a non-negative integer,
// otherwise "0" (missing, null, a string, negative, fractional, or no number at all).
std::string id_text(const json::Value* value);

// The member `name` of `value` when `value` is an object holding it, else null.
const json::Value* member(const json::Value& value, std::string_view name);

}  // namespace agent::collectors
