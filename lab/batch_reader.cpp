/*
 * Reads an ingest body into BatchFacts in up to two tries. Scanner walks the bytes once and
 * accepts only bodies it can judge by simple rules; its refusal is no verdict, it just passes the
 * body on to BatchReader, which gets its events from nlohmann's SAX parser. An acceptance by
 * Scanner is final, so it must not accept what the full reader would refuse. Both demand exactly
 * one top-level records member and a non-empty source type.
 */
#include "batch_reader.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "json/string_scan.h"

namespace lab {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Validates without keeping anything but the top-level facts. Nesting is bounded well below the
// full reader's limit, so a deeper body goes to it and gets its verdict.
class Scanner {
 public:
  // Holds pointers into the caller's text, which must stay alive and unchanged during the scan.
  explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool batch(BatchFacts& facts) {
    skip_space();
    if (at_ == end_ || *at_ != '{') return false;
    ++at_;
    int records_seen = 0;
    skip_space();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
    } else {
      for (;;) {
        skip_space();
        std::string_view name;
        if (!plain_string(name)) return false;
        skip_space();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        skip_space();
        if (at_ == end_) return false;
        // A repeated name overwrites the earlier text, so the last string wins, as it does in
        // BatchReader. A value that is not a string is only validated and leaves the field as it
        // was.
        std::string* keep = name == "agentId"          ? &facts.agent_id
                            : name == "sourceType"     ? &facts.source_type
                            : name == "sourceInstance" ? &facts.source_instance
                                                       : nullptr;
        // A records member that is not an array still counts as seen, with no records, which
        // matches the full reader.
        if (name == "records") {
          ++records_seen;
          if (*at_ == '[') {
            if (!count_elements(facts.records)) return false;
          } else if (!value(1)) {
            return false;
          }
        } else if (keep != nullptr && *at_ == '"') {
          std::string_view text;
          if (!plain_string(text)) return false;
          keep->assign(text);
        } else if (!value(1)) {
          return false;
        }
        skip_space();
        if (at_ == end_) return false;
        if (*at_ == ',') {
          ++at_;
          continue;
        }
        if (*at_ != '}') return false;
        ++at_;
        break;
      }
    }
    skip_space();
    // Only white space may follow the closing brace, and a second records member fails the whole
    // scan.
    return at_ == end_ && records_seen == 1 && !facts.source_type.empty();
  }

 private:
  // Also bounds the recursion through value, object and array. The outer object counts as 1, so
  // opening the 257th nested container is refused.
  static constexpr int kMaxDepth = 256;

  void skip_space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // The top-level `records` array: counts its elements, each validated and skipped.
  bool count_elements(uint64_t& count) {
    ++at_;
    skip_space();
    if (at_ < end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (!value(2)) return false;
      ++count;
      skip_space();
      if (at_ == end_) return false;
      // After a comma the loop demands another value, so a trailing comma as in [1,] fails: the
      // bracket reaches number(), which refuses it.
      if (*at_ == ',') {
        ++at_;
        continue;
      }
      if (*at_ != ']') return false;
      ++at_;
      return true;
    }
  }

  // `depth` counts the containers around the value.
  bool value(int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    skip_space();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_ == end_ || *at_ != '"' || !string()) return false;
      skip_space();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skip_space();
      if (!value(depth)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ',') {
        ++at_;
        continue;
      }
      if (*at_ != '}') return false;
      ++at_;
      return true;
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    skip_space();
    if (at_ < end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (!value(depth)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ',') {
        ++at_;
        continue;
      }
      if (*at_ != ']') return false;
      ++at_;
      return true;
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // The JSON number grammar. An exponent or a very long number could overflow a double, which
  // the full reader refuses: those are left to it.
  bool number() {
    const char* start = at_;
    if (*at_ == '-') ++at_;
    if (at_ == end_) return false;
    // A leading zero ends the integer part. For 01 the scan stops before the 1, and the caller
    // then refuses it because it is neither a comma nor a closing bracket.
    if (*at_ == '0') {
      ++at_;
    } else if (*at_ >= '1' && *at_ <= '9') {
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    } else {
      return false;
    }
    if (at_ < end_ && *at_ == '.') {
      ++at_;
      if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) return false;
    // With no exponent, 300 characters stay below 1e300, under the double's limit of about
    // 1.8e308.
    return at_ - start <= 300;
  }

  // A string literal with no escape in it, its raw contents into `text`.
  bool plain_string(std::string_view& text) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* start = at_ + 1;
    if (!string()) return false;
    // string() has left at_ just past the closing quote, so at_ - 1 is that quote: for "ab" the
    // length comes out as 2.
    text = std::string_view(start, static_cast<size_t>(at_ - 1 - start));
    return std::memchr(start, '\\', text.size()) == nullptr;
  }

  // Moves over the string literal at `at_`, checking its escapes and its UTF-8.
  bool string() {
    ++at_;
    for (;;) {
      // Skips eight bytes at a time while special_bits reports nothing. This holds only if it
      // flags any quote, backslash, control byte or non-ASCII byte in the word. The memcpy allows
      // an unaligned at_. A flagged word, or a tail under eight bytes, is taken one step at a time
      // below.
      while (end_ - at_ >= 8) {
        uint64_t word;
        std::memcpy(&word, at_, 8);
        if (agent::json::special_bits(word) != 0) break;
        at_ += 8;
      }
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        ++at_;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte == '\\') {
        if (!escape()) return false;
      } else if (byte < 0x80) {
        ++at_;
      } else if (!utf8()) {
        return false;
      }
    }
  }

  bool escape() {
    if (end_ - at_ < 2) return false;
    const char what = at_[1];
    // strchr also finds the terminating zero of its list, so a NUL after the backslash has to be
    // excluded by hand.
    if (std::strchr("\"\\/bfnrt", what) != nullptr && what != '\0') {
      at_ += 2;
      return true;
    }
    if (what != 'u' || end_ - at_ < 6) return false;
    for (int i = 2; i < 6; ++i) {
      if (!is_hex(at_[i])) return false;
    }
    // Surrogates must pair up; checking that is left to the full reader.
    const char lead = at_[2];
    // This turns away all of D000 to DFFF, including D000 to D7FF, which are ordinary characters;
    // such bodies just take the slower path.
    if (lead == 'd' || lead == 'D') return false;
    at_ += 6;
    return true;
  }

  // One well-formed multi-byte sequence: no overlongs, no surrogates, nothing past U+10FFFF.
  bool utf8() {
    const size_t length = agent::text::utf8_sequence_length(
        reinterpret_cast<const unsigned char*>(at_), static_cast<size_t>(end_ - at_));
    // A length of 0 means a malformed sequence: at_ stays put and the scan fails.
    at_ += length;
    return length != 0;
  }

  const char* at_;
  const char* end_;
};

// Counts the elements of the top-level `records` array and keeps the few top-level strings the
// summary shows; payloads are skipped over, never stored.
class BatchReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit BatchReader(BatchFacts& facts) : facts_(facts) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    if (depth_ == 1) {
      if (key_ == "agentId") facts_.agent_id = text;
      if (key_ == "sourceType") facts_.source_type = text;
      if (key_ == "sourceInstance") facts_.source_instance = text;
    }
    return value();
  }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // Set before open() raises the depth, so the elements that follow arrive at depth 2 with the
    // flag on.
    if (depth_ == 1 && key_ == "records") in_records_ = true;
    return open();
  }
  bool end_array() override {
    // The depth is still that of the array being closed. Arrays nested inside a record close at 3
    // or more and leave the flag on.
    if (depth_ == 2) in_records_ = false;
    return close();
  }
  bool key(string_t& name) override {
    // Deeper keys are ignored, so key_ keeps naming the top-level member whose value is being
    // read.
    if (depth_ == 1) {
      key_ = name;
      seen_ += name == "records" ? 1 : 0;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
  bool complete() const { return seen_ == 1 && !facts_.source_type.empty(); }

 private:
  bool value() {
    // Counts direct elements only. In [1,{"a":2}] the 1 and the object are counted at depth 2,
    // while the inner 2 arrives at depth 3, giving 2 records.
    if (in_records_ && depth_ == 2) ++facts_.records;
    return true;
  }
  bool open() {
    // Must run before the depth rises, so that a container is counted as an element of the array
    // around it.
    value();
    ++depth_;
    return depth_ <= 512;
  }
  bool close() {
    --depth_;
    return true;
  }

  BatchFacts& facts_;
  int depth_ = 0;
  bool in_records_ = false;
  int seen_ = 0;
  std::string key_;
};

}  // namespace

bool scan_batch(std::string_view body, BatchFacts& facts) {
  facts = BatchFacts();
  return Scanner(body).batch(facts);
}

bool read_batch_fully(std::string_view body, BatchFacts& facts) {
  // Clears what a failed scan left behind; otherwise records counted before the scan gave up would
  // be counted twice.
  facts = BatchFacts();
  BatchReader reader(facts);
  const bool parsed = nlohmann::json::sax_parse(body, &reader);
  return parsed && reader.complete();
}

bool read_batch(std::string_view body, BatchFacts& facts) {
  return scan_batch(body, facts) || read_batch_fully(body, facts);
}

}  // namespace lab
