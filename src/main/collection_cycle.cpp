/*
 * Gives each configured collector one turn, in sequence on the calling thread, and gathers the
 * results in a CycleReport passed down by reference. run_collection_cycle walks a fixed table of
 * rows; run_row skips an absent section or builds the collector, and run_collector collects,
 * submits and records. A failed collection or batch ends inside run_collector as a log line and a
 * report entry, so that kStopped is the one result that cuts the walk short.
 */
#include "main/collection_cycle.h"

#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "ingest/ingest.h"

namespace agent {

namespace {

// One row of the collector table: skipped when its section is absent.
template <typename Section, typename Factory>
CycleEnd run_row(std::string_view name, const std::optional<Section>& section,
                 const Factory& factory, http::HttpClient& client, const config::Config& config,
                 const Uuid& agent_id, const collectors::Pause& pause, CycleReport& report) {
  // kComplete here means "carry on": an absent section gets no log line and no report entry, and
  // its factory is not called.
  if (!section) return CycleEnd::kComplete;
  std::unique_ptr<collectors::Collector> collector = factory(*section);
  return run_collector(name, section->instance, *collector, client, config, agent_id, pause,
                       report);
}

}  // namespace

CycleReport run_collection_cycle(http::HttpClient& client, const config::Config& config,
                                 const Uuid& agent_id, const collectors::Pause& pause) {
  return run_collection_cycle(client, config, agent_id, default_collector_factories(), pause);
}

CycleReport run_collection_cycle(http::HttpClient& client, const config::Config& config,
                                 const Uuid& agent_id, const CollectorFactories& factories,
                                 const collectors::Pause& pause) {
  log::info(log::kMain, "Running collectors");
  const config::CollectorsConfig& sections = config.collectors;
  CycleReport report;
  // The order of the operands is the order of the run, and || stops at the first kStopped: if
  // VMware is stopped, the Proxmox factory is never called. Entries of earlier rows stay in the
  // report.
  if (run_row("SnipeIT", sections.snipeit, factories.snipeit, client, config, agent_id, pause,
              report) == CycleEnd::kStopped ||
      run_row("VMware", sections.vmware, factories.vmware, client, config, agent_id, pause,
              report) == CycleEnd::kStopped ||
      run_row("Proxmox", sections.proxmox, factories.proxmox, client, config, agent_id, pause,
              report) == CycleEnd::kStopped) {
    report.end = CycleEnd::kStopped;
    return report;
  }
  log::info(log::kMain, "Collection cycle complete");
  return report;
}

CycleEnd run_collector(std::string_view name, std::string_view instance,
                       collectors::Collector& collector, http::HttpClient& client,
                       const config::Config& config, const Uuid& agent_id,
                       const collectors::Pause& pause, CycleReport& report) {
  const std::string display(name);
  log::info(log::kMain, "Collecting from " + display + " (" + std::string(instance) + ")");
  Result<ingest::RecordList> records = collector.collect(client, pause);
  // Tested before the general failure because a stop is also a result that is not ok; the other
  // way round it would be logged as an error and the next collector would start.
  if (!records.ok() && records.error().kind() == ErrorKind::kStopped) {
    log::info(log::kMain, display + " collection abandoned: the agent is stopping");
    return CycleEnd::kStopped;
  }
  if (!records.ok()) {
    log::error(log::kMain, display + " collection failed: " + records.error().chain());
    report.collectors.push_back({display, CollectorOutcome::Kind::kCollectionFailed});
    return CycleEnd::kComplete;
  }
  log::info(log::kMain,
            "Collected " + std::to_string(records->size()) + " records from " + display);
  // Counted before the list is moved into send_batch, since its size cannot be relied on
  // afterwards.
  const size_t collected = records->size();
  Result<void> sent = ingest::send_batch(client, config.api.endpoint, agent_id,
                                         config.agent.tenant_id, name, instance,
                                         std::move(records).value());
  if (!sent.ok()) {
    log::error(log::kMain, display + " ingest failed: " + sent.error().chain());
    report.collectors.push_back({display, CollectorOutcome::Kind::kIngestFailed});
    return CycleEnd::kComplete;
  }
  log::info(log::kMain, display + " ingest complete");
  report.collectors.push_back({display, CollectorOutcome::Kind::kAccepted, collected});
  return CycleEnd::kComplete;
}

}  // namespace agent
