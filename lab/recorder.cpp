/*
 * Keeps running totals of what the lab receives and renders them as JSON or as text lines. Server
 * threads add to the counters through the count and add methods, and the two summaries read them
 * back. Each public method here holds the one mutex for its whole body, so a summary is a
 * consistent snapshot. That mutex is not recursive, so these methods must not call one another;
 * shared work belongs in the free helpers at the top, which take no lock.
 */
#include "recorder.h"

#include <nlohmann/json.hpp>

namespace lab {

namespace {

// The caller must hold the recorder's mutex. The map's transparent comparison lets a string_view
// be looked up directly, so a string is built only for the first hit on a target, which enters at
// 0 and leaves at 1.
void count(std::map<std::string, uint64_t, std::less<>>& counts, std::string_view target) {
  auto found = counts.find(target);
  if (found == counts.end()) found = counts.emplace(std::string(target), 0).first;
  ++found->second;
}

// The default limits give "120/60", requests before seconds; 0 requests reads "off", not "0/60".
std::string snipeit_rate(const VendorLimits& limits) {
  if (limits.snipeit_requests == 0) return "off";
  return std::to_string(limits.snipeit_requests) + "/" + std::to_string(limits.snipeit_seconds);
}

std::string list_limit(const VendorLimits& limits) {
  return limits.vcenter_list_limit == 0 ? "off" : std::to_string(limits.vcenter_list_limit);
}

}  // namespace

void Recorder::count_request(std::string_view target) {
  std::lock_guard lock(mutex_);
  count(requests_, target);
}

void Recorder::count_refusal(std::string_view target) {
  std::lock_guard lock(mutex_);
  count(refused_, target);
}

void Recorder::add_heartbeat() {
  std::lock_guard lock(mutex_);
  ++heartbeats_;
}

uint64_t Recorder::add_batch(std::string_view source_type, std::string_view source_instance,
                             uint64_t records, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // The index operator creates a zeroed entry for a source seen for the first time.
  SourceTotals& totals = sources_[{std::string(source_type), std::string(source_instance)}];
  ++totals.batches;
  totals.records += records;
  totals.bytes += bytes;
  records_ += records;
  bytes_ += bytes;
  // The number runs across all sources: batches from A, B and A return 1, 2 and 3, while A's own
  // count is 2. Incrementing under the lock keeps two threads from getting the same number.
  return ++batches_;
}

std::string Recorder::summary_json() const {
  std::lock_guard lock(mutex_);
  // The last three members start as an explicit empty array and objects, so a lab that has
  // received nothing still reports [] and {}.
  nlohmann::ordered_json summary = {
      {"heartbeats", heartbeats_},
      {"batches", batches_},
      {"records", records_},
      {"bytes", bytes_},
      {"limits",
       {{"snipeitRate", snipeit_rate(limits_)},
        {"snipeitMaxResults", limits_.snipeit_max_results},
        {"vcenterListLimit", list_limit(limits_)},
        {"vcenterListStatus", limits_.vcenter_list_status}}},
      {"releases", {{"snipeit", limits_.snipeit_release}, {"proxmox", limits_.proxmox_release}}},
      {"sources", nlohmann::ordered_json::array()},
      {"requests", nlohmann::ordered_json::object()},
      {"refused", nlohmann::ordered_json::object()}};
  for (const auto& [key, totals] : sources_) {
    summary["sources"].push_back({{"sourceType", key.first},
                                  {"sourceInstance", key.second},
                                  {"batches", totals.batches},
                                  {"records", totals.records},
                                  {"bytes", totals.bytes}});
  }
  // A target appears only once it has been counted; its absence means zero. The map yields targets
  // in sorted order.
  for (const auto& [target, count] : requests_) summary["requests"][target] = count;
  for (const auto& [target, count] : refused_) summary["refused"][target] = count;
  return summary.dump();
}

std::string Recorder::summary_text() const {
  std::lock_guard lock(mutex_);
  std::string text =
      "summary heartbeats=" + std::to_string(heartbeats_) + " batches=" + std::to_string(batches_) +
      " records=" + std::to_string(records_) + " bytes=" + std::to_string(bytes_) + "\n";
  text += "limits snipeit-rate=" + snipeit_rate(limits_) +
          " snipeit-max-results=" + std::to_string(limits_.snipeit_max_results) +
          " vcenter-list-limit=" + list_limit(limits_) +
          " vcenter-list-status=" + std::to_string(limits_.vcenter_list_status) + "\n";
  text += "releases snipeit=" + std::to_string(limits_.snipeit_release) +
          " proxmox=" + std::to_string(limits_.proxmox_release) + "\n";
  // Sources come out sorted by type and then by instance, whatever order their batches arrived in.
  for (const auto& [key, totals] : sources_) {
    text += "source type=" + key.first + " instance=" + key.second +
            " batches=" + std::to_string(totals.batches) +
            " records=" + std::to_string(totals.records) +
            " bytes=" + std::to_string(totals.bytes) + "\n";
  }
  for (const auto& [target, count] : requests_) {
    text += "requests " + target + "=" + std::to_string(count) + "\n";
  }
  for (const auto& [target, count] : refused_) {
    text += "refused " + target + "=" + std::to_string(count) + "\n";
  }
  return text;
}

}  // namespace lab
