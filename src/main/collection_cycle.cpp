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
void run_row(std::string_view name, const std::optional<Section>& section, const Factory& factory,
             http::HttpClient& client, const config::Config& config, const Uuid& agent_id) {
  if (!section) return;
  std::unique_ptr<collectors::Collector> collector = factory(*section);
  run_collector(name, section->instance, *collector, client, config, agent_id);
}

}  // namespace

void run_collection_cycle(http::HttpClient& client, const config::Config& config,
                          const Uuid& agent_id) {
  run_collection_cycle(client, config, agent_id, default_collector_factories());
}

void run_collection_cycle(http::HttpClient& client, const config::Config& config,
                          const Uuid& agent_id, const CollectorFactories& factories) {
  log::info(log::kMain, "Running collectors");
  const config::CollectorsConfig& sections = config.collectors;
  run_row("SnipeIT", sections.snipeit, factories.snipeit, client, config, agent_id);
  run_row("VMware", sections.vmware, factories.vmware, client, config, agent_id);
  run_row("Proxmox", sections.proxmox, factories.proxmox, client, config, agent_id);
  log::info(log::kMain, "Collection cycle complete");
}

void run_collector(std::string_view name, std::string_view instance,
                   collectors::Collector& collector, http::HttpClient& client,
                   const config::Config& config, const Uuid& agent_id) {
  const std::string display(name);
  log::info(log::kMain, "Collecting from " + display + " (" + std::string(instance) + ")");
  Result<ingest::RecordList> records = collector.collect(client);
  if (!records.ok()) {
    log::error(log::kMain, display + " collection failed: " + records.error().chain());
    return;
  }
  log::info(log::kMain,
            "Collected " + std::to_string(records.value().size()) + " records from " + display);
  Result<void> sent =
      ingest::send_batch(client, config.api.endpoint, agent_id, config.agent.tenant_id, name,
                         instance, std::move(records).value());
  if (!sent.ok()) {
    log::error(log::kMain, display + " ingest failed: " + sent.error().chain());
    return;
  }
  log::info(log::kMain, display + " ingest complete");
}

}  // namespace agent
