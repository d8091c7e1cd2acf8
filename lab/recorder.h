#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "rate_limiter.h"

namespace lab {

// What the lab has been sent, per source of ingest batches and per endpoint. Thread-safe:
// every server thread records into the one instance.
class Recorder {
 public:
  explicit Recorder(const VendorLimits& limits = {}) : limits_(limits) {}

  void count_request(std::string_view target);
  // A request the server's own limits turned away (Snipe-IT's throttle, vCenter's list cap).
  void count_refusal(std::string_view target);
  void add_heartbeat();
  // Returns the batch's sequence number (1, 2, ...).
  uint64_t add_batch(std::string_view source_type, std::string_view source_instance,
                     uint64_t records, uint64_t bytes);

  // {"heartbeats":N,"batches":N,"records":N,"bytes":N,"limits":{...},"sources":[...],
  //  "requests":{...},"refused":{...}}
  std::string summary_json() const;
  // The same as lines of `key=value` words, for people and shell scripts.
  std::string summary_text() const;

 private:
  struct SourceTotals {
    uint64_t batches = 0;
    uint64_t records = 0;
    uint64_t bytes = 0;
  };
  const VendorLimits limits_;
  mutable std::mutex mutex_;
  uint64_t heartbeats_ = 0;
  uint64_t batches_ = 0;
  uint64_t records_ = 0;
  uint64_t bytes_ = 0;
  std::map<std::pair<std::string, std::string>, SourceTotals> sources_;
  std::map<std::string, uint64_t, std::less<>> requests_;
  std::map<std::string, uint64_t, std::less<>> refused_;
};

}  // namespace lab
