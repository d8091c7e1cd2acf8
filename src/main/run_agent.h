#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/result.h"
#include "core/uuid.h"
#include "collectors/collector.h"
#include "http/http_client.h"
#include "main/collection_cycle.h"
#include "main/schedule.h"

namespace agent {

// What run_agent calls, so that tests can drive the loop with a manual clock and their own
// actions. real_agent_ops() gives the agent's own.
struct AgentOps {
  std::function<Result<config::LoadedConfig>()> load_config;
  std::function<Result<Uuid>()> load_agent_id;
  std::function<Result<http::HttpClient>()> build_client;
  std::function<Result<void>(http::HttpClient&, const config::Config&, const Uuid&)> send_heartbeat;
  // Waits that a collector's server asks for go through the pause it is given, which a stop
  // ends at once; the cycle then gives up its remaining collectors.
  std::function<CycleReport(http::HttpClient&, const config::Config&, const Uuid&,
                            const collectors::Pause&)>
      run_cycle;
  // Told once, when nothing in start-up can fail any more (configuration, identity and client
  // are in place), just before the first heartbeat; never after a failed start.
  std::function<void()> started;
  // Given the status line after each heartbeat and each cycle that ran to its end.
  std::function<void(const std::string&)> report_status;
  // Seconds since the Unix epoch on the wall clock, for the status line's times.
  std::function<int64_t()> utc_now_seconds;
  Clock* clock = nullptr;
  // Draws the cyclic start position (0, 1 or 2) of each look at the ready events.
  std::function<unsigned()> draw_start;
};

AgentOps real_agent_ops();

// Loads the configuration and the identity, builds the client, sends the first heartbeat, then
// heartbeats and collects on their timers until the stop signal happens. A stop also ends a
// collector's wait or request at once, and with it the cycle, so it is never held up by one; a
// post to the management API that is going out is finished first (within its time limit). Without a
// stop signal it returns only on a start-up failure. A missing configuration ends the process.
Result<void> run_agent(std::optional<StopReceiver> stop, const AgentOps& ops);
Result<void> run_agent(std::optional<StopReceiver> stop);

}  // namespace agent
