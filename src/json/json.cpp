#include "json/json.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

#include "core/text.h"
#include "json/string_scan.h"

namespace agent::json {

namespace {

// nlohmann prefixes its messages with an id such as "[json.exception.parse_error.101] "; the
// id means nothing to someone reading a log line.
std::string describe(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    const size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string describe_parse_error(std::size_t /*position*/, const std::string& token,
                                 const nlohmann::detail::exception& e,
                                 const ParseOptions& options) {
  std::string error = describe(e);
  if (options.secret) {
    // The reader quotes the token it stopped in, which may be part of the secret.
    for (const std::string& quoted : {"; last read: '" + token + "'", " '" + token + "'"}) {
      if (const size_t at = error.find(quoted); at != std::string::npos) {
        error.erase(at, quoted.size());
      }
    }
  }
  return error;
}

std::string duplicate_field(const std::string& name) { return "duplicate field `" + name + "`"; }

std::string too_deep() { return "nesting deeper than " + std::to_string(kMaxDepth) + " levels"; }

// Builds the Value from nlohmann's event stream. nlohmann's own reader is iterative; building
// through our own handler lets us stop at the first level beyond kMaxDepth (returning false ends
// the parse at once) and see each top-level member name as it arrives.
class Builder : public EventTypes {
 public:
  explicit Builder(const ParseOptions& options) : options_(options) {}

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool value) { return place(Value(value)); }
  bool number_integer(number_integer_t value) { return place(Value(value)); }
  bool number_unsigned(number_unsigned_t value) { return place(Value(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return place(Value(value)); }
  bool string(string_t& value) { return place(Value(std::move(value))); }
  // JSON text has no binary values; the reader never reports one.
  bool binary(binary_t& /*value*/) { return false; }

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (stack_.size() == 1 && is_unique_member(name) && stack_.back()->contains(name)) {
      error_ = duplicate_field(name);
      return false;
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    error_ = describe_parse_error(position, token, e, options_);
    return false;
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Puts a finished value where the current container expects it and returns where it landed.
  // The address stays valid while it is on the stack: an array grows only at its end, after
  // the child is closed, and map nodes never move.
  Value* insert(Value&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.get_ref<Value::array_t&>().push_back(std::move(value));
      return &parent.get_ref<Value::array_t&>().back();
    }
    // operator[] on an existing name replaces its value: the last duplicate wins.
    Value& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool is_unique_member(const string_t& name) const {
    const std::span<const std::string_view> names = options_.unique_top_level_members;
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  bool place(Value&& value) {
    insert(std::move(value));
    return true;
  }

  bool open(Value&& container) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      error_ = too_deep();
      return false;
    }
    stack_.push_back(insert(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  const ParseOptions& options_;
  Value root_;
  std::vector<Value*> stack_;
  string_t key_;
  std::string error_;
};

// Follows nlohmann's event stream as Builder does, with the same refusals in the same words,
// but keeps nothing: only how deep it is and which unique top-level members it has met.
class Checker : public EventTypes {
 public:
  explicit Checker(const ParseOptions& options)
      : options_(options), seen_(options.unique_top_level_members.size(), false) {}

  bool null() { return true; }
  bool boolean(bool /*value*/) { return true; }
  bool number_integer(number_integer_t /*value*/) { return true; }
  bool number_unsigned(number_unsigned_t /*value*/) { return true; }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) { return true; }
  bool string(string_t& /*value*/) { return true; }
  bool binary(binary_t& /*value*/) { return false; }

  bool start_object(std::size_t /*size*/) { return open(); }
  bool start_array(std::size_t /*size*/) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (depth_ != 1) return true;
    const std::span<const std::string_view> names = options_.unique_top_level_members;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return true;
    const auto index = static_cast<size_t>(found - names.begin());
    if (seen_[index]) {
      error_ = duplicate_field(name);
      return false;
    }
    seen_[index] = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    error_ = describe_parse_error(position, token, e, options_);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool open() {
    if (depth_ >= kMaxDepth) {
      error_ = too_deep();
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  const ParseOptions& options_;
  std::vector<bool> seen_;
  int depth_ = 0;
  std::string error_;
};

// Runs nlohmann's reader over `text` with `handler`; the first refusal, in its words, or none.
template <typename Handler>
Result<void> run(std::string_view text, Handler& handler) {
  // nlohmann's reader skips exactly one leading byte order mark itself: the rule of without_bom.
  bool complete = false;
  try {
    // strict = true: anything but whitespace after the value is an error.
    complete =
        Value::sax_parse(text.begin(), text.end(), &handler, Value::input_format_t::json, true);
  } catch (const std::exception& e) {
    // The reader reports through the handler; this only guards against allocation failure.
    return Error(describe(e));
  }
  if (!complete) {
    return Error(handler.error().empty() ? std::string("invalid JSON") : handler.error());
  }
  // The reader takes a NUL byte for the end of its input, so a complete value may still have
  // text behind it. No NUL belongs in JSON text anywhere (inside a string it must be escaped).
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const size_t line_start = text.rfind('\n', nul);
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + nul, '\n'));
    const size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return Error("parse error at line " + std::to_string(line) + ", column " +
                 std::to_string(column) +
                 ": syntax error while parsing value - unexpected NUL byte; expected end of input");
  }
  return {};
}

}  // namespace

std::string_view without_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  Builder builder(options);
  if (Result<void> read = run(text, builder); !read.ok()) return std::move(read.error());
  return std::move(builder.root());
}

Result<void> check(std::string_view text, const ParseOptions& options) {
  Checker checker(options);
  return run(text, checker);
}

std::string canonical_text(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string double_text(double value) { return Value(value).dump(); }

std::optional<std::string> number_text(std::string_view token) {
  Result<Value> value = parse(token);
  if (!value.ok() || !value->is_number()) return std::nullopt;
  return canonical_text(value.value());
}

void append_quoted(std::string& out, std::string_view text) {
  if (!text::is_valid_utf8(text)) {
    // Rare (text built by code from bytes of unknown origin): let the serializer apply the
    // same replacement canonical_text applies.
    out += canonical_text(Value(std::string(text)));
    return;
  }
  out += '"';
  size_t plain_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + plain_start, i - plain_start);
    plain_start = i + 1;
    char escaped[6];
    out.append(escaped, canonical_escape(byte, escaped));
  }
  out.append(text.data() + plain_start, text.size() - plain_start);
  out += '"';
}

}  // namespace agent::json
