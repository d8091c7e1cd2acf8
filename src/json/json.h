#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace agent::json {

// nlohmann's default json keeps object members in a std::map: ordered by byte order of names,
// a repeated name keeping its last value, 64-bit integers kept as integers.
using Value = nlohmann::json;

inline constexpr int kMaxDepth = 128;

struct ParseOptions {
  // Refuse a document whose top-level object holds the same member name twice (page envelopes
  // must be unambiguous; duplicates inside payloads still keep their last value).
  bool reject_top_level_duplicates = false;
};

// Parses exactly one JSON value: nesting deeper than kMaxDepth, text after the value, and
// invalid UTF-8 are Errors whose message is the JSON reader's description.
Result<Value> parse(std::string_view text, const ParseOptions& options = {});

// Compact canonical text: no whitespace, members in ascending byte order of their names.
std::string canonical_text(const Value& value);

}  // namespace agent::json
