#pragma once

#include <functional>
#include <optional>

#include "config/config.h"
#include "core/result.h"
#include "core/uuid.h"
#include "http/http_client.h"
#include "main/schedule.h"

namespace agent {

// What run_agent calls, so that tests can drive the loop with a manual clock and their own
// actions. real_agent_ops() gives the agent's own.
struct AgentOps {
  std::function<Result<config::LoadedConfig>()> load_config;
  std::function<Result<Uuid>()> load_agent_id;
  std::function<Result<http::HttpClient>()> build_client;
  std::function<Result<void>(http::HttpClient&, const config::Config&, const Uuid&)>
      send_heartbeat;
  std::function<void(http::HttpClient&, const config::Config&, const Uuid&)> run_cycle;
  // Told once, when nothing in start-up can fail any more (configuration, identity and client
  // are in place), just before the first heartbeat; never after a failed start.
  std::function<void()> started;
  Clock* clock = nullptr;
  // Draws the cyclic start position (0, 1 or 2) of each look at the ready events.
  std::function<unsigned()> draw_start;
};

AgentOps real_agent_ops();

// Loads the configuration and the identity, builds the client, sends the first heartbeat, then
// heartbeats and collects on their timers until the stop signal happens. Without a stop signal
// it returns only on a start-up failure. A missing configuration ends the process.
Result<void> run_agent(std::optional<StopReceiver> stop, const AgentOps& ops);
Result<void> run_agent(std::optional<StopReceiver> stop);

}  // namespace agent
