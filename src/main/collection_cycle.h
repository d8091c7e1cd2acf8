#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/collector.h"
#include "config/config.h"
#include "core/uuid.h"
#include "http/http_client.h"

namespace agent {

// How the cycle makes each collector from its configuration section. A seam so that tests (and
// the cycle's own tests in particular) can put collectors of their own in the table. Every
// entry must be set and must make a collector.
struct CollectorFactories {
  std::function<std::unique_ptr<collectors::Collector>(const config::SnipeITCollectorConfig&)>
      snipeit;
  std::function<std::unique_ptr<collectors::Collector>(const config::VMwareCollectorConfig&)>
      vmware;
  std::function<std::unique_ptr<collectors::Collector>(const config::ProxmoxCollectorConfig&)>
      proxmox;
};

// The agent's real collectors (src/main/collector_factories.cpp).
CollectorFactories default_collector_factories();

// How a cycle ended: every configured collector had its turn, or the agent is stopping and a
// stop cut a collector's wait or request short, which abandons that collector (no batch) and
// the rest of the cycle, so that the stop is not held up by it.
enum class CycleEnd { kComplete, kStopped };

// What one collector's turn came to: its records accepted by the API (their number as collected),
// or the step that failed.
struct CollectorOutcome {
  enum class Kind { kAccepted, kCollectionFailed, kIngestFailed };
  std::string name;  // as the log names it: "SnipeIT", "VMware", "Proxmox"
  Kind kind = Kind::kAccepted;
  size_t records = 0;
};

// A cycle's end and the outcome of each collector that had its turn, in the order they ran. A
// collector abandoned for a stop has none.
struct CycleReport {
  CycleEnd end = CycleEnd::kComplete;
  std::vector<CollectorOutcome> collectors;
};

// Runs every configured collector once, in the order SnipeIT, VMware, Proxmox, and submits each
// successful collector's records as one batch. Contains every failure; logs its own progress.
// A collector that must wait for its server waits through `pause` (by default nothing can cut
// such a wait short).
CycleReport run_collection_cycle(
    http::HttpClient& client, const config::Config& config, const Uuid& agent_id,
    const collectors::Pause& pause = collectors::uninterrupted_pause());
CycleReport run_collection_cycle(
    http::HttpClient& client, const config::Config& config, const Uuid& agent_id,
    const CollectorFactories& factories,
    const collectors::Pause& pause = collectors::uninterrupted_pause());

// The per-collector step: collect, log, submit, log. kStopped when the collector gave up its
// run because the agent is stopping; that is logged as "{name} collection abandoned: the agent
// is stopping" and nothing is submitted. Otherwise the collector's outcome goes into `report`.
CycleEnd run_collector(std::string_view name, std::string_view instance,
                       collectors::Collector& collector, http::HttpClient& client,
                       const config::Config& config, const Uuid& agent_id,
                       const collectors::Pause& pause, CycleReport& report);

}  // namespace agent
