#include "batch_reader.h"

#include <mutex>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace lab {
namespace {

// Containers a batch may nest, its own object included: deeper is refused, by both readers.
constexpr size_t kMaxDepth = 512;

// simdjson reads at memory speed only once its parser's buffers are in place: a fresh parser
// spends most of a large batch's time touching new pages. So one parser serves every batch, one
// at a time, and keeps buffers for the largest batch seen (about three bytes per byte of it).
class QuickReader {
 public:
  bool read(const std::string& body, BatchFacts& facts) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The depth is set with the first buffers; the parser keeps it as they grow.
    if (parser_.max_depth() != kMaxDepth &&
        parser_.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxDepth) !=
            simdjson::SUCCESS) {
      return false;
    }
    if (body.empty()) return false;
    simdjson::dom::object top;
    // Read in place when the string has room for simdjson's padding after the text, as a body
    // grown by appending usually has; copied to a buffer of the parser's own otherwise.
    if (parser_.parse(body).get(top) != simdjson::SUCCESS) return false;
    int records_seen = 0;
    for (const simdjson::dom::key_value_pair field : top) {
      if (field.key == "records") {
        ++records_seen;
        simdjson::dom::array records;
        if (field.value.get(records) != simdjson::SUCCESS) continue;
        // Counted one by one: the array's own size stops at 2^24 - 1.
        for ([[maybe_unused]] const simdjson::dom::element record : records) ++facts.records;
        continue;
      }
      std::string* keep = field.key == "agentId"          ? &facts.agent_id
                          : field.key == "sourceType"     ? &facts.source_type
                          : field.key == "sourceInstance" ? &facts.source_instance
                                                          : nullptr;
      std::string_view text;
      if (keep != nullptr && field.value.get(text) == simdjson::SUCCESS) keep->assign(text);
    }
    return records_seen == 1 && !facts.source_type.empty();
  }

 private:
  std::mutex mutex_;
  simdjson::dom::parser parser_;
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
    if (in_records_ && depth_ == 2) ++facts_.records;
    return true;
  }
  bool open() {
    value();
    ++depth_;
    return static_cast<size_t>(depth_) <= kMaxDepth;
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

bool scan_batch(const std::string& body, BatchFacts& facts) {
  static QuickReader reader;
  facts = BatchFacts();
  return reader.read(body, facts);
}

bool read_batch_fully(const std::string& body, BatchFacts& facts) {
  facts = BatchFacts();
  BatchReader reader(facts);
  const bool parsed = nlohmann::json::sax_parse(body, &reader);
  return parsed && reader.complete();
}

bool read_batch(const std::string& body, BatchFacts& facts) {
  return scan_batch(body, facts) || read_batch_fully(body, facts);
}

}  // namespace lab
