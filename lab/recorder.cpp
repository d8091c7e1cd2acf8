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

}  // namespace lab
