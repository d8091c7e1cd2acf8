// Runs exactly one collection cycle, the agent's own code path, with the configuration file
// given on the command line, and prints what it cost on standard error:
//   wall_s=W cpu_s=C maxrss_kb=R
// Wall time covers the cycle alone (collect, batch, post for every configured collector); CPU
// time and peak RSS are the whole process's, start-up included (a few milliseconds and MB).
// The agent's log lines go to standard output as usual.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/uuid.h"
#include "http/http_client.h"
#include "main/collection_cycle.h"
#include "process_usage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: halvix-bench AGENT_CONF\n");
    return 2;
  }
  agent::log::install(false);
  auto loaded = agent::config::load_config_from(std::vector<std::string>{argv[1]});
  if (!loaded.has_value() || !loaded->ok()) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  auto client = agent::http::HttpClient::create();
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().chain().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  agent::run_collection_cycle(client.value(), loaded->value().config, agent::Uuid{});
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const bench::ProcessUsage usage = bench::process_usage();
  std::fprintf(stderr, "wall_s=%.3f cpu_s=%.3f maxrss_kb=%ld\n", wall.count(), usage.cpu_seconds,
               usage.peak_rss_kb);
  return 0;
}
