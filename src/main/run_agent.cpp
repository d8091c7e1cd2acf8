#include "main/run_agent.h"

#include <algorithm>
#include <array>
#include <random>

#include "core/log.h"
#include "heartbeat/heartbeat.h"
#include "http/url.h"
#include "identity/agent_id.h"
#include "main/collection_cycle.h"
#include "main/status_line.h"
#include "platform/service.h"
#include "platform/system.h"

namespace agent {
namespace {

void heartbeat_action(const AgentOps& ops, http::HttpClient& client, const config::Config& config,
                      const Uuid& agent_id, StatusLine& status) {
  log::info(log::kMain, "Sending heartbeat");
  Result<void> sent = ops.send_heartbeat(client, config, agent_id);
  if (sent.ok()) {
    log::info(log::kMain, "Heartbeat successful");
  } else {
    log::error(log::kMain, "Heartbeat failed: " + sent.error().chain());
  }
  status.heartbeat_done(ops.utc_now_seconds(), sent.ok());
  ops.report_status(status.text());
}

enum class Event { kHeartbeat = 0, kCollection = 1, kStop = 2 };

// A ready stop wins at once: ticks pile up after a long cycle or a catch-up burst, and a stop
// that had to win a draw against each of them could wait many cycles, past what a service
// manager waits before it kills. Between ready ticks the random cyclic start over the three
// positions still decides; with nothing ready it sleeps until the earliest tick or the stop.
Event wait_for_event(const AgentOps& ops, const Interval& heartbeat, const Interval& collection,
                     const StopReceiver* stop) {
  for (;;) {
    if (stop != nullptr && stop->stopped()) return Event::kStop;
    const SteadyTime now = ops.clock->now();
    const std::array<bool, 3> ready = {heartbeat.ready(now), collection.ready(now), false};
    if (std::optional<unsigned> winner = first_ready_from(ready, ops.draw_start() % 3)) {
      return static_cast<Event>(*winner);
    }
    const SteadyTime next = std::min(heartbeat.next_due(), collection.next_due());
    ops.clock->wait_until(next, stop);
  }
}

}  // namespace

AgentOps real_agent_ops() {
  static SteadyClock clock;
  AgentOps ops;
  ops.load_config = [] { return config::load_config(); };
  ops.load_agent_id = [] { return identity::load_or_create_agent_id(); };
  ops.build_client = [] { return http::build_http_client(); };
  ops.send_heartbeat = [](http::HttpClient& client, const config::Config& config,
                          const Uuid& agent_id) {
    return heartbeat::send_heartbeat(client, config.api.endpoint, agent_id, config.agent.tenant_id,
                                     config.agent.name);
  };
  ops.run_cycle = [](http::HttpClient& client, const config::Config& config, const Uuid& agent_id,
                     const collectors::Pause& pause) {
    return run_collection_cycle(client, config, agent_id, pause);
  };
  ops.started = platform::report_started;
  ops.report_status = platform::report_status;
  ops.utc_now_seconds = [] { return platform::utc_now_nanos() / int64_t{1'000'000'000}; };
  ops.clock = &clock;
  auto generator = std::make_shared<std::minstd_rand>(std::random_device{}());
  ops.draw_start = [generator] { return static_cast<unsigned>((*generator)() % 3); };
  return ops;
}

Result<void> run_agent(std::optional<StopReceiver> stop, const AgentOps& ops) {
  log::lifecycle(log::kMain, "Agent starting");

  Result<config::LoadedConfig> loaded = ops.load_config();
  if (!loaded.ok()) return std::move(loaded).error();
  const config::Config& config = loaded->config;
  log::lifecycle(log::kMain, "Configuration loaded from " + loaded->path);
  log::lifecycle(log::kMain, "Agent name: " + config.agent.name);
  log::lifecycle(log::kMain, "API endpoint: " + http::redact_url(config.api.endpoint));

  Result<Uuid> agent_id = ops.load_agent_id();
  if (!agent_id.ok()) return std::move(agent_id).error();
  log::lifecycle(log::kMain, "Agent ID: " + agent_id->to_string());

  Result<http::HttpClient> client = ops.build_client();
  if (!client.ok()) return std::move(client).error();
  // A collector's request is given up the moment the stop comes, and none goes out after it;
  // the posts to the management API are finished (each is bounded by its time limit).
  if (stop) client->heed(*stop);

  Interval heartbeat(ops.clock->now(),
                     std::chrono::seconds(config.schedule.heartbeat_interval_seconds));
  Interval collection(ops.clock->now(),
                      std::chrono::seconds(config.schedule.collection_interval_seconds));
  // Both first ticks are due at once and are used up without an action: the first cycle runs a
  // full period after start.
  heartbeat.take();
  collection.take();
  ops.started();

  StatusLine status;
  heartbeat_action(ops, client.value(), config, agent_id.value(), status);

  const StopReceiver* stop_receiver = stop ? &*stop : nullptr;
  // A collector's wait sleeps on the stop itself, so a stop ends it at once.
  const collectors::Pause pause = [&ops, stop_receiver](std::chrono::seconds wait) {
    ops.clock->wait_until(ops.clock->now() + wait, stop_receiver);
    return stop_receiver == nullptr || !stop_receiver->stopped();
  };
  for (;;) {
    switch (wait_for_event(ops, heartbeat, collection, stop_receiver)) {
      case Event::kHeartbeat:
        heartbeat.take();
        heartbeat_action(ops, client.value(), config, agent_id.value(), status);
        break;
      case Event::kCollection: {
        collection.take();
        // A cycle that a stop cut short comes back at once; the ready stop then wins the next
        // look at the events.
        CycleReport report = ops.run_cycle(client.value(), config, agent_id.value(), pause);
        if (report.end == CycleEnd::kComplete) {
          status.cycle_done(ops.utc_now_seconds(), std::move(report.collectors));
          ops.report_status(status.text());
        }
        break;
      }
      case Event::kStop:
        log::lifecycle(log::kMain, "Shutdown signal received, stopping agent");
        return {};
    }
  }
}

Result<void> run_agent(std::optional<StopReceiver> stop) {
  return run_agent(std::move(stop), real_agent_ops());
}

}  // namespace agent
