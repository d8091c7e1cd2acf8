// The table entries that turn each configuration section into its collector.
#include "main/collection_cycle.h"

#include "collectors/proxmox/proxmox_collector.h"
#include "collectors/snipeit/snipeit_collector.h"
#include "collectors/vmware/vmware_collector.h"

namespace agent {

CollectorFactories default_collector_factories() {
  // Each collector keeps a reference to its section, which the cycle's configuration outlives.
  return {
      [](const config::SnipeITCollectorConfig& section) -> std::unique_ptr<collectors::Collector> {
        return std::make_unique<collectors::SnipeITCollector>(section);
      },
      [](const config::VMwareCollectorConfig& section) -> std::unique_ptr<collectors::Collector> {
        return std::make_unique<collectors::VMwareCollector>(section);
      },
      [](const config::ProxmoxCollectorConfig& section) -> std::unique_ptr<collectors::Collector> {
        return std::make_unique<collectors::ProxmoxCollector>(section);
      },
  };
}

}  // namespace agent
