#pragma once

#include <string>

#include "collectors/batch_limit.h"
#include "collectors/collector.h"
#include "config/config.h"

namespace agent::collectors {

// Reads one vCenter: opens a session, lists the machines, fetches each machine's detail, then
// lists the hosts. A "vm" record per machine whose detail could be read (the detail document is
// its payload), then a "host" record per host entry. The session is opened afresh on every call
// and never closed or reused.
//
// vCenter builds one machine list of at most 4,000 machines (1,000 on older releases). When it
// refuses the list with error_type UNABLE_TO_ALLOCATE_RESOURCE (as 400 or 500), the collector
// asks for the host list first and then each host's machines (?hosts={host}) in that order;
// a machine listed on two hosts is taken once, and the hosts' records come from that same host
// list. Any other refusal, or a host's list that fails, fails the collector as the full list
// would.
class VMwareCollector : public Collector {
 public:
  // `limits` bounds what one collect call gathers (see BatchLimits); tests lower it.
  explicit VMwareCollector(const config::VMwareCollectorConfig& config, BatchLimits limits = {})
      : config_(config), limits_(limits) {}

  // Fails when the session cannot be opened or the machine list cannot be read, and with
  // "vCenter no longer accepts the session" when a detail or the host list is answered 401 or
  // 403 (the session timed out or was revoked: the next call opens a new one). A machine or a
  // host list that cannot be read is left out instead; a machine whose detail answer is no
  // JSON with a WARN line naming it, the status and the URL.
  using Collector::collect;
  Result<ingest::RecordList> collect(http::HttpClient& client, const Pause& pause) override;

  // POST {base}/api/session with Basic authentication; the session identifier, or
  // "Failed to reach vCenter at {url}", "vCenter session create returned error" or
  // "Failed to parse vCenter session response".
  Result<std::string> create_session(http::HttpClient& client);

 private:
  const config::VMwareCollectorConfig& config_;
  BatchLimits limits_;
};

}  // namespace agent::collectors
