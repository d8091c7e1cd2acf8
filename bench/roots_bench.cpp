// What the roots cost each request on a kept-alive connection: two clients of the agent's own
// HTTP client, one trusting a small PEM file of roots, the other a large one (the public bundle
// the product embeds, with the same authority in it), send the same GET to one server in
// alternating rounds, each over its one connection. Prints one line per client:
//   roots_bytes=B requests=N cpu_s=C us_per_request=U page_faults=P faults_per_request=F wall_s=W
// C is the calling thread's CPU time over the requests after each client's first (which opens
// the connection and shakes hands), summed over the rounds; libcurl does its work there. P is
// the process's page faults and W the wall time over the same requests: the faults show a heap
// that hands out fresh pages for each large block, and the wall clock is finer than the thread
// CPU clock of some systems (Wine's counts in 10 ms steps).
// Usage: halvix-roots-bench SMALL_ROOTS.pem LARGE_ROOTS.pem URL REQUESTS_PER_ROUND ROUNDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "http/http_client.h"
#include "platform/files.h"
#include "process_usage.h"

namespace {

struct Side {
  std::string name;
  size_t roots_bytes = 0;
  agent::http::HttpClient client;
  double cpu_seconds = 0;
  double wall_seconds = 0;
  long page_faults = 0;
  long requests = 0;
};

bool send_one(Side& side, const std::string& url) {
  agent::http::Request request;
  request.url = url;
  agent::Result<agent::http::Response> response = side.client.send(request);
  if (!response.ok()) {
    std::fprintf(stderr, "%s: %s\n", side.name.c_str(), response.error().chain().c_str());
    return false;
  }
  if (response->status != 200) {
    std::fprintf(stderr, "%s: status %d\n", side.name.c_str(), response->status);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: halvix-roots-bench SMALL.pem LARGE.pem URL REQUESTS_PER_ROUND ROUNDS\n");
    return 2;
  }
  const std::string url = argv[3];
  const long per_round = std::atol(argv[4]);
  const long rounds = std::atol(argv[5]);
  std::vector<Side> sides;
  sides.reserve(2);
  for (int i = 1; i <= 2; ++i) {
    agent::Result<std::string> roots = agent::platform::read_file(argv[i], size_t{16} << 20);
    if (!roots.ok()) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], roots.error().chain().c_str());
      return 1;
    }
    agent::http::ClientOptions options;
    const size_t bytes = roots->size();
    options.ca_bundle_pem = std::move(roots).value();
    agent::Result<agent::http::HttpClient> client = agent::http::HttpClient::create(options);
    if (!client.ok()) {
      std::fprintf(stderr, "%s\n", client.error().chain().c_str());
      return 1;
    }
    sides.push_back(Side{argv[i], bytes, std::move(client).value()});
    if (!send_one(sides.back(), url)) return 1;  // the handshake, not counted
  }
  for (long round = 0; round < rounds; ++round) {
    for (Side& side : sides) {
      const long faults_before = bench::process_usage().page_faults;
      const auto wall_start = std::chrono::steady_clock::now();
      const double start = bench::thread_cpu_seconds();
      for (long i = 0; i < per_round; ++i) {
        if (!send_one(side, url)) return 1;
      }
      side.cpu_seconds += bench::thread_cpu_seconds() - start;
      side.wall_seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
      side.page_faults += bench::process_usage().page_faults - faults_before;
      side.requests += per_round;
    }
  }
  for (const Side& side : sides) {
    const double requests = side.requests > 0 ? static_cast<double>(side.requests) : 1;
    std::printf("roots_bytes=%zu requests=%ld cpu_s=%.4f us_per_request=%.1f page_faults=%ld "
                "faults_per_request=%.2f wall_s=%.4f\n",
                side.roots_bytes, side.requests, side.cpu_seconds,
                1e6 * side.cpu_seconds / requests, side.page_faults,
                static_cast<double>(side.page_faults) / requests, side.wall_seconds);
  }
  return 0;
}
