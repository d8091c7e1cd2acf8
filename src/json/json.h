#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace agent::json {

// nlohmann's default json keeps object members in a std::map: ordered by byte order of names,
// a repeated name keeping its last value, 64-bit integers kept as integers.
using Value = nlohmann::json;

inline constexpr int kMaxDepth = 128;

// The types a handler of nlohmann's event stream (Value::sax_parse) names.
struct EventTypes {
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;
};

struct ParseOptions {
  // Member names that may appear only once in a top-level object: a page envelope must say
  // what it holds unambiguously. A repeat of one of them is the Error "duplicate field `name`";
  // any other name that repeats, and every repeat below the top level, keeps its last value.
  // The names must outlive the parse.
  std::span<const std::string_view> unique_top_level_members;
  // The text holds a secret (a session identifier, say): errors describe what is wrong and
  // where, but never quote any of the text.
  bool secret = false;
};

// A UTF-8 byte order mark at the start of a text is ignored, by every reader alike (RFC 8259
// lets a reader ignore one, and a server on Windows may send one): the text without it.
std::string_view without_bom(std::string_view text);

// Parses exactly one JSON value: nesting deeper than kMaxDepth, text after the value (a NUL
// byte included), and invalid UTF-8 are Errors whose message is the JSON reader's description;
// the first problem in the text is the one reported.
// The depth is checked while the value is built, so hostile input (say 100,000 opening
// brackets) is refused at the first level too many, without deep recursion anywhere.
Result<Value> parse(std::string_view text, const ParseOptions& options = {});

// Reads `text` as parse does, with the same Errors, but builds nothing: a tree costs many times
// its text, so a caller that only needs the verdict on a large text asks for this.
Result<void> check(std::string_view text, const ParseOptions& options = {});

// Compact canonical text: no whitespace, members in ascending byte order of their names,
// integers exact, doubles in their shortest round-trip form, non-ASCII kept as UTF-8. A string
// that holds invalid UTF-8 (possible only in a value built by code, never in a parsed one) has
// each bad byte replaced by U+FFFD, so this never fails.
std::string canonical_text(const Value& value);

// The canonical text of a finite double: exactly what canonical_text writes for it, by the
// same public writer, so that the one-pass reader can never disagree with it on a number.
std::string double_text(double value);

// The canonical text of the number literal `token` as the full reader reads it, or none when
// that reader refuses it. A double beyond what std::from_chars gives a value for is rounded
// (when it underflows, to zero or a subnormal) or refused (when it overflows) by the full
// reader's own conversion: the one-pass reader asks for these few here rather than round them
// itself, so that the two cannot disagree on them either.
std::optional<std::string> number_text(std::string_view token);

// Appends `text` as a JSON string literal, quotes included, escaped exactly as canonical_text
// escapes strings. Lets the wire bodies be built in one buffer without a Value in between.
void append_quoted(std::string& out, std::string_view text);

}  // namespace agent::json
