#pragma once

#include "collectors/batch_limit.h"
#include "collectors/collector.h"
#include "config/config.h"

namespace agent::collectors {

// Reads one Proxmox VE cluster: the nodes list, then each node's QEMU and LXC lists. Records come
// out node, its QEMU guests, its LXC guests, then the next node. Only the nodes list must be
// readable; a node whose guest list cannot be fetched, or is answered without a list in it
// (an offline node's 595, a proxy's page), is reported in a WARN line and the rest is still
// collected.
class ProxmoxCollector : public Collector {
 public:
  // `limits` bounds what one collect call gathers (see BatchLimits); tests lower it.
  explicit ProxmoxCollector(const config::ProxmoxCollectorConfig& config, BatchLimits limits = {})
      : config_(config), limits_(limits) {}

  // Fails with "Failed to reach Proxmox at {nodes url}", "Proxmox nodes list returned error" or
  // "Failed to parse Proxmox nodes response".
  using Collector::collect;
  Result<ingest::RecordList> collect(http::HttpClient& client, const Pause& pause) override;

 private:
  const config::ProxmoxCollectorConfig& config_;
  BatchLimits limits_;
};

}  // namespace agent::collectors
