// PLACEHOLDER: replaced by the collectors (SnipeITCollector, VMwareCollector, ProxmoxCollector).
#include "main/collection_cycle.h"

namespace agent {

namespace {

class NotBuiltCollector : public collectors::Collector {
 public:
  Result<ingest::RecordList> collect(http::HttpClient&) override {
    return Error("collector not built yet");
  }
};

template <typename Section>
std::unique_ptr<collectors::Collector> not_built(const Section&) {
  return std::make_unique<NotBuiltCollector>();
}

}  // namespace

CollectorFactories default_collector_factories() {
  return {not_built<config::SnipeITCollectorConfig>, not_built<config::VMwareCollectorConfig>,
          not_built<config::ProxmoxCollectorConfig>};
}

}  // namespace agent
