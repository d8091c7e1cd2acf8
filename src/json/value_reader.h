#pragma once

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared_text.h"
#include "core/text.h"
#include "json/fast_reader.h"
#include "json/json.h"
#include "json/member_order.h"
#include "json/output_buffer.h"
#include "json/string_scan.h"
#include "json/text_arena.h"

// Private to fast_reader.cpp, its one includer, and in an unnamed namespace there: the reader's
// functions keep the internal linkage its inlining was tuned with (as external functions the
// compiler inlines fewer of them, and the reader takes measurably more instructions).
namespace agent::json {
namespace {

// The one-pass reader's reading of a value: it validates the value at `at_` and writes its
// canonical text, declining (false, with nothing said) what it does not take. The reader of
// documents and lists in fast_reader.cpp builds on it.
//
// Invariants, wherever a function starts or returns true: `at_` lies between the text's start
// and `end_`; while a value is written (between begin_output and end_output), `run_` lies at or
// before `at_`, and the output is `*out_` followed by the input from `run_` to `at_`. After a
// false, the reader is left as it stands: no caller reads further with it.
class ValueReader {
 protected:
  ValueReader(std::string_view text, TextArena* arena)
      : at_(text.data()), end_(text.data() + text.size()), levels_(kMaxDepth + 1) {
    // A member's name is placed by 32-bit offsets (see Member): texts stay far below 4 GiB, a
    // response body by the client's limit on it.
    assert(text.size() <= UINT32_MAX && "a text too large for the name offsets");
    if (arena == nullptr) {
      // The elements' texts take about as much as the document: one block, mostly.
      own_arena_.emplace(text.size());
      arena = &*own_arena_;
    }
    arena_ = arena;
  }
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  // What is written for a value is kept lazily: `out_` holds what has been written, and the
  // input from `run_` up to `at_`, its own canonical text, follows it. Most of a document is
  // written as it stands, so it is copied in a few long runs rather than token by token, and
  // only what differs (an escape written otherwise, white space, a number's other form, the
  // members of an object put in order) breaks a run. There is one output at a time: from
  // begin_output to end_output, the `out` every function is given is `*out_`.
  void begin_output(OutputBuffer& out) {
    assert(out_ == nullptr && "an output begun inside another");
    out_ = &out;
    run_ = at_;
  }
  // Writes the run up to `to`; the caller says where the next one starts.
  void flush_to(const char* to) {
    assert(run_ <= to && to <= at_ && "a run is input already read");
    out_->append(run_, static_cast<size_t>(to - run_));
    run_ = to;
  }
  void flush() { flush_to(at_); }
  void end_output() {
    flush();
    out_ = nullptr;
  }
  // The size of the output so far, the run included.
  size_t written() const { return out_->size() + static_cast<size_t>(at_ - run_); }

  // Whether the next byte that is not white space is `c` (left at it); compact JSON has it
  // right there, which one comparison tells.
  bool at_char(char c) {
    if (at_ < end_ && *at_ == c) return true;
    skip_space();
    return at_ < end_ && *at_ == c;
  }

  [[gnu::always_inline]] inline void skip_space() {
    // Servers mostly send compact JSON: one comparison tells that there is nothing to skip.
    if ((at_ < end_) && static_cast<unsigned char>(*at_) > ' ') return;
    skip_some_space();
  }

  [[gnu::noinline]] void skip_some_space() {
    const char* from = at_;
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    // Inside a value, white space is left out of its text.
    if (out_ != nullptr && at_ != from) {
      flush_to(from);
      run_ = at_;
    }
  }

  // Appends the canonical text of the value at `at_` to `out` (its last run still pending, see
  // begin_output). `depth` counts the containers around it. `picked`, when given, receives the
  // value's kind and scalar value.
  [[gnu::always_inline]] inline bool value(OutputBuffer& out, int depth, Picked* picked) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        if (picked != nullptr) picked->kind = Kind::kObject;
        return object(out, depth + 1, {}, nullptr);
      case '[':
        if (picked != nullptr) picked->kind = Kind::kArray;
        return array(out, depth + 1);
      case '"':
        if (picked != nullptr) {
          picked->kind = Kind::kString;
          picked->string_value.clear();
          return string(out, &picked->string_value);
        }
        return string(out, static_cast<OutputBuffer*>(nullptr));
      case 't': return literal("true", Kind::kBoolean, picked);
      case 'f': return literal("false", Kind::kBoolean, picked);
      case 'n': return literal("null", Kind::kNull, picked);
      default:
        if (picked == nullptr && plain_integer()) return true;
        return number(out, picked);
    }
  }

  // Most numbers are short integers whose value nobody asked for: their text is already
  // canonical. Anything else (a sign, a fraction, an exponent, a leading zero, nineteen digits
  // or more) is left to number(), `at_` untouched.
  [[gnu::always_inline]] inline bool plain_integer() {
    const char* digit = at_;
    while (digit < end_ && static_cast<unsigned char>(*digit - '0') <= 9) ++digit;
    const auto digits = static_cast<size_t>(digit - at_);
    if (digits == 0 || digits > 18 || (*at_ == '0' && digits > 1)) return false;
    if (digit < end_ && (*digit == '.' || (*digit | 0x20) == 'e')) return false;
    at_ = digit;
    return true;
  }

  bool literal(std::string_view word, Kind kind, Picked* picked) {
    if (static_cast<size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    if (picked != nullptr) picked->kind = kind;
    return true;
  }

  bool array(OutputBuffer& out, int depth) {
    if (depth > kMaxDepth) return false;
    if (opens_empty(']')) return true;
    for (;;) {
      skip_space();
      if (!value(out, depth, nullptr)) return false;
      bool more = false;
      if (!item_end(']', more)) return false;
      if (!more) return true;
    }
  }

  // Moves past the opening bracket or brace at `at_` and the white space after it: true, and
  // past `close` as well, when the container is empty.
  [[gnu::always_inline]] inline bool opens_empty(char close) {
    ++at_;
    skip_space();
    if (at_ == end_ || *at_ != close) return false;
    ++at_;
    return true;
  }

  // After an element of an array or a member of an object: past the comma (`more`) or past
  // the closing `close`; anything else declines.
  [[gnu::always_inline]] inline bool item_end(char close, bool& more) {
    skip_space();
    if (at_ == end_) return false;
    more = *at_ == ',';
    if (!more && *at_ != close) return false;
    ++at_;
    return true;
  }

  // `depth` is this object's own level (1 for a top-level object). Members are written straight
  // into `out`, children included, in the order they come. An object whose names were not in
  // strictly ascending byte order is then rewritten in place: its members sorted by their
  // decoded names, the last of equal names winning, as the full reader's map does.
  // With `whole`, an unordered object is sorted into it instead, `out` holding the object as
  // written and left as scratch; an ordered one is in `out` either way, `whole` left untouched.
  bool object(OutputBuffer& out, int depth, std::string_view key_member, Picked* key,
              SharedText* whole = nullptr) {
    if (depth > kMaxDepth) return false;
    Level& level = levels_[static_cast<size_t>(depth)];
    level.names.clear();
    level.members.clear();
    ++at_;
    skip_space();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    const size_t body_at = written();
    bool ordered = true;
    for (;;) {
      if (!at_char('"')) return false;
      // Written in place: a child object works in the next level's scratch, never in this one's.
      Member& member = level.members.emplace_back();
      member.text_at = written();
      if (!member_name(out, level.names, member)) return false;
      const std::string_view name = level.name(member);
      member.key = member.name_data != nullptr
                       ? name_key(name.data(), name.size(), static_cast<size_t>(end_ - name.data()))
                       : name_key(name.data(), name.size(), name.size());
      if (ordered && level.members.size() > 1 &&
          level.compare(level.members.end()[-2], member) >= 0) {
        ordered = false;
      }
      skip_space();
      Picked* target = key != nullptr && name == key_member ? key : nullptr;
      if (target != nullptr && at_ < end_ && *at_ != '{' && *at_ != '[' && *at_ != '"') {
        target->string_value.clear();
      }
      if (!value(out, depth, target)) return false;
      member.text_size = written() - member.text_at;
      if (at_char(',')) {
        ++at_;
        continue;
      }
      if (!at_char('}')) return false;
      break;
    }
    if (!ordered) {
      flush();  // the members, up to the closing brace
      assert(&out == out_ && level.members.front().text_at == body_at &&
             level.members.back().text_at + level.members.back().text_size == out.size() &&
             "the members, one after another, are all of the object's body");
      if (whole != nullptr) {
        *whole = level.write_sorted_to(*arena_, out, body_at);
        run_ = ++at_;
        return true;
      }
      level.write_sorted(out, body_at);
    }
    ++at_;
    return true;
  }

  // A member name at `at_` and the colon after it, written as `string` writes a literal, and
  // where its decoded bytes are into `member` (see Member).
  bool member_name(OutputBuffer& out, OutputBuffer& names, Member& member) {
    const char* start = ++at_;
    for (;;) {
      at_ = next_special(at_);
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') break;
      if (byte == '\\') {
        member.name_data = nullptr;
        member.name_at = static_cast<uint32_t>(names.size());
        if (!escaped_string(out, &names, start)) return false;
        member.name_size = static_cast<uint32_t>(names.size() - member.name_at);
        return colon();
      }
      if (byte < 0x20 || !skip_utf8()) return false;
    }
    member.name_data = start;
    member.name_size = static_cast<uint32_t>(at_ - start);
    // Compact JSON has the colon right after the name.
    if (end_ - at_ >= 2 && at_[1] == ':') {
      at_ += 2;
      return true;
    }
    ++at_;
    return colon();
  }

  bool colon() {
    if (!at_char(':')) return false;
    ++at_;
    return true;
  }

  // The string literal at `at_`, re-escaped as the full reader's writer escapes it, onto `out`;
  // its decoded bytes onto `decoded` when given (an OutputBuffer or a std::string).
  template <typename Sink>
  [[gnu::always_inline]] inline bool string(OutputBuffer& out, Sink* decoded) {
    const char* start = ++at_;
    for (;;) {
      at_ = next_special(at_);
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') break;
      if (byte == '\\') return escaped_string(out, decoded, start);
      if (byte < 0x20 || !skip_utf8()) return false;
    }
    // Nothing in a plain run needs escaping: the literal is already canonical.
    if (decoded != nullptr) decoded->append(start, static_cast<size_t>(at_ - start));
    ++at_;
    return true;
  }

  const char* next_special(const char* at) { return window_.next(at, end_); }

  // Moves over one well-formed multi-byte UTF-8 sequence (no overlongs, no surrogates, nothing
  // past U+10FFFF).
  bool skip_utf8() {
    const size_t length = text::utf8_sequence_length(reinterpret_cast<const unsigned char*>(at_),
                                                     static_cast<size_t>(end_ - at_));
    at_ += length;
    return length != 0;
  }

  // The rest of a string literal from its first backslash on (`start` is just past the opening
  // quote), in the canonical writer's form: an escape the writer would not use (`\/`, a `\u`
  // of a printable character) becomes the character itself, encoded as UTF-8; everything else
  // stays in the run.
  template <typename Sink>
  [[gnu::noinline]] bool escaped_string(OutputBuffer& out, Sink* decoded, const char* start) {
    assert(*at_ == '\\' && &out == out_);
    decode_run(decoded, start, at_);
    for (;;) {
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        ++at_;
        return true;
      }
      if (byte == '\\') {
        if (!escape(out, decoded)) return false;
      } else if (byte < 0x20) {
        return false;
      } else {
        const char* from = at_;
        if (!skip_utf8()) return false;
        decode_run(decoded, from, at_);
      }
      const char* run = at_;
      at_ = next_special(at_);
      if (at_ == end_) return false;
      decode_run(decoded, run, at_);
    }
  }

  template <typename Sink>
  static void decode_run(Sink* decoded, const char* from, const char* to) {
    if (decoded != nullptr) decoded->append(from, static_cast<size_t>(to - from));
  }

  // One escape sequence at `at_`.
  template <typename Sink>
  bool escape(OutputBuffer& out, Sink* decoded) {
    if (end_ - at_ < 2) return false;
    char plain;
    switch (at_[1]) {
      case '/':
        // The slash after the backslash is the canonical text: the next run starts at it.
        flush();
        run_ = at_ + 1;
        at_ += 2;
        if (decoded != nullptr) decoded->append("/", 1);
        return true;
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': return unicode_escape(out, decoded);
      default: return false;
    }
    // The writer uses these very escapes: they stay in the run.
    at_ += 2;
    if (decoded != nullptr) decoded->append(&plain, 1);
    return true;
  }

  template <typename Sink>
  bool unicode_escape(OutputBuffer& out, Sink* decoded) {
    if (end_ - at_ < 6) return false;
    const char* escape_at = at_;
    uint32_t code;
    {
      const int unit = hex4(at_ + 2);
      if (unit < 0) return false;
      code = static_cast<uint32_t>(unit);
    }
    at_ += 6;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - at_ < 6 || at_[0] != '\\' || at_[1] != 'u') return false;
      const int low = hex4(at_ + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      at_ += 6;
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
    }
    flush_to(escape_at);
    char* to = out.room(6);
    const size_t length = code < 0x20 || code == '"' || code == '\\' ? canonical_escape(code, to)
                                                                     : text::encode_utf8(code, to);
    out.commit(length);
    run_ = at_;
    if (decoded != nullptr) {
      char bytes[4];
      decoded->append(bytes, text::encode_utf8(code, bytes));
    }
    return true;
  }

  // Integers are kept exact (unsigned when not negative, as the full reader keeps them);
  // an integer past 64 bits, a fraction or an exponent makes a double, written by the same
  // routine the full reader's canonical text uses.
  bool number(OutputBuffer& out, Picked* picked) {
    const char* start = at_;
    const bool negative = at_ < end_ && *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      ++at_;
    } else if (*at_ >= '1' && *at_ <= '9') {
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    } else {
      return false;
    }
    bool is_float = false;
    if (at_ < end_ && *at_ == '.') {
      ++at_;
      if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      is_float = true;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      is_float = true;
    }
    if (!is_float) {
      // Eighteen digits always fit 64 bits: unless its value is wanted, such an integer is its
      // own canonical text ("-0" aside).
      const auto digits = static_cast<size_t>(at_ - start) - (negative ? 1 : 0);
      if (picked == nullptr && digits <= 18) {
        if (negative && start[1] == '0') rewrite(out, start, "0");
        return true;
      }
      if (!negative) {
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) {
          if (picked != nullptr) {
            picked->kind = Kind::kUnsigned;
            picked->unsigned_value = value;
          }
          return true;
        }
      } else {
        int64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) {
          if (value == 0) rewrite(out, start, "0");  // "-0" is the integer 0
          // "-0" is zero, which is not negative: picked as the full reader's pick reads it.
          if (picked != nullptr) {
            picked->kind = value == 0 ? Kind::kUnsigned : Kind::kInteger;
            picked->unsigned_value = 0;
          }
          return true;
        }
      }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(start, at_, value);
    if (error == std::errc::result_out_of_range && end == at_) {
      // Too small or too large for a double: the full reader rounds the one (as its strtod
      // does) and refuses the other, and says which. Rare enough that its cost does not count.
      const std::optional<std::string> text =
          number_text({start, static_cast<size_t>(at_ - start)});
      if (!text) return false;
      rewrite(out, start, *text);
    } else {
      if (error != std::errc() || end != at_ || !std::isfinite(value)) return false;
      rewrite(out, start, double_text(value));
    }
    if (picked != nullptr) picked->kind = Kind::kFloat;
    return true;
  }

  // The input from `from` up to `at_` is written as `text` instead.
  void rewrite(OutputBuffer& out, const char* from, std::string_view text) {
    assert(&out == out_);
    flush_to(from);
    out.append(text);
    run_ = at_;
  }
  const char* at_;
  const char* end_;
  std::optional<TextArena> own_arena_;
  TextArena* arena_;

 private:
  std::vector<Level> levels_;
  SpecialWindow window_;         // see next_special
  OutputBuffer* out_ = nullptr;  // see begin_output
  const char* run_ = nullptr;
};

}  // namespace
}  // namespace agent::json
