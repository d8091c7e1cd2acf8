#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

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
