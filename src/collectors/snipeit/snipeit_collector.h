#pragma once

#include <cstddef>
#include <cstdint>

#include "collectors/batch_limit.h"
#include "collectors/collector.h"
#include "config/config.h"

namespace agent::collectors {

// Reads every hardware asset of one Snipe-IT server in id order, asking for 500 a page, each page
// starting after the rows of the one before, until it holds as many rows as the server says it
// has (or a page comes back empty). One "hardware" record per row.
//
// Snipe-IT throttles its API per user, so the collector paces itself by what the server says:
// when a page leaves no request in the budget (X-RateLimit-Remaining: 0) and more are due, it
// waits before the next page (Retry-After, in seconds or as an HTTP date; else X-RateLimit-Reset,
// in seconds as Snipe-IT 8 sends it or as a Unix time; else X-RateLimit-Reset-Timestamp; else
// 60 s, the throttle's window, as releases before 8.1 name no time); a page answered 429 with
// a Retry-After is waited out and asked for again, twice at most. Each wait is one WARN
// line naming its length and the offset. A 429 without Retry-After, any wait over 120 s, or a
// third 429 for one page fails like any error status. A stop during a wait ends the run at once.
//
// Pages are read one at a time: the next is asked for only once the last has been read.
class SnipeITCollector : public Collector {
 public:
  static constexpr uint32_t kPageSize = 500;

  // `limits` bounds what one collect call gathers (see BatchLimits); tests lower it.
  explicit SnipeITCollector(const config::SnipeITCollectorConfig& config, BatchLimits limits = {})
      : config_(config), limits_(limits) {}

  // Fails with "Failed to reach Snipe-IT at {page url}", "Snipe-IT returned error status" or
  // "Failed to parse Snipe-IT response" (what answered named first: its status, content type
  // and URL) on any page; with "Snipe-IT did not page as asked" when a row's integer id is not
  // above the last one read (the server, or a rewrite in front of it, ignored the query, and
  // the listing would repeat some assets and miss others); or of kind ErrorKind::kStopped when
  // `pause` reports a stop. No records are returned then.
  using Collector::collect;
  Result<ingest::RecordList> collect(http::HttpClient& client, const Pause& pause) override;

 private:
  const config::SnipeITCollectorConfig& config_;
  BatchLimits limits_;
};

}  // namespace agent::collectors
