#include "recorder.h"

#include <nlohmann/json.hpp>

namespace lab {

void Recorder::count_request(std::string_view target) {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(target);
  if (found == requests_.end()) found = requests_.emplace(std::string(target), 0).first;
  ++found->second;
}

void Recorder::add_heartbeat() {
  std::lock_guard lock(mutex_);
  ++heartbeats_;
}

uint64_t Recorder::add_batch(std::string_view source_type, std::string_view source_instance,
                             uint64_t records, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  SourceTotals& totals = sources_[{std::string(source_type), std::string(source_instance)}];
  ++totals.batches;
  totals.records += records;
  totals.bytes += bytes;
  records_ += records;
  bytes_ += bytes;
  return ++batches_;
}

std::string Recorder::summary_json() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json summary = {
      {"heartbeats", heartbeats_}, {"batches", batches_}, {"records", records_},
      {"bytes", bytes_}, {"sources", nlohmann::ordered_json::array()},
      {"requests", nlohmann::ordered_json::object()}};
  for (const auto& [key, totals] : sources_) {
    summary["sources"].push_back({{"sourceType", key.first},
                                  {"sourceInstance", key.second},
                                  {"batches", totals.batches},
                                  {"records", totals.records},
                                  {"bytes", totals.bytes}});
  }
  for (const auto& [target, count] : requests_) summary["requests"][target] = count;
  return summary.dump();
}

std::string Recorder::summary_text() const {
  std::lock_guard lock(mutex_);
  std::string text = "summary heartbeats=" + std::to_string(heartbeats_) +
                     " batches=" + std::to_string(batches_) +
                     " records=" + std::to_string(records_) + " bytes=" + std::to_string(bytes_) +
                     "\n";
  for (const auto& [key, totals] : sources_) {
    text += "source type=" + key.first + " instance=" + key.second +
            " batches=" + std::to_string(totals.batches) +
            " records=" + std::to_string(totals.records) +
            " bytes=" + std::to_string(totals.bytes) + "\n";
  }
  for (const auto& [target, count] : requests_) {
    text += "requests " + target + "=" + std::to_string(count) + "\n";
  }
  return text;
}

namespace {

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
    if (depth_ == 1 && key_ == "records") in_records_ = true;
    return open();
  }
  bool end_array() override {
    if (depth_ == 2) in_records_ = false;
    return close();
  }
  bool key(string_t& name) override {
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

bool read_batch(std::string_view body, BatchFacts& facts) {
  BatchReader reader(facts);
  const bool parsed = nlohmann::json::sax_parse(body, &reader);
  return parsed && reader.complete();
}

}  // namespace lab
