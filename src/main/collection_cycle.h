#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "collectors/collector.h"
#include "config/config.h"
#include "core/uuid.h"
#include "http/http_client.h"

namespace agent {

// Runs every configured collector once, in the order SnipeIT, VMware, Proxmox, and submits each
// successful collector's records as one batch. Contains every failure; logs its own progress.
void run_collection_cycle(http::HttpClient& client, const config::Config& config,
                          const Uuid& agent_id);

// The per-collector step: collect, log, submit, log.
void run_collector(std::string_view name, std::string_view instance,
                   collectors::Collector& collector, http::HttpClient& client,
                   const config::Config& config, const Uuid& agent_id);

}  // namespace agent
