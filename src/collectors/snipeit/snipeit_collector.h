#pragma once

#include <cstdint>

#include "collectors/collector.h"
#include "config/config.h"

namespace agent::collectors {

// Reads every hardware asset of one Snipe-IT server, 500 a page, until it holds as many rows as
// the server says it has (or a page comes back empty). One "hardware" record per row.
class SnipeITCollector : public Collector {
 public:
  static constexpr uint32_t kPageSize = 500;

  explicit SnipeITCollector(const config::SnipeITCollectorConfig& config) : config_(config) {}

  // Fails with "Failed to reach Snipe-IT at {page url}", "Snipe-IT returned error status" or
  // "Failed to parse Snipe-IT response" on any page; no records are returned then.
  Result<ingest::RecordList> collect(http::HttpClient& client) override;

 private:
  const config::SnipeITCollectorConfig& config_;
};

}  // namespace agent::collectors
