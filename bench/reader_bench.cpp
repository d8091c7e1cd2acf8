// The page reader alone: reads the Snipe-IT pages given as files the way the collector reads a
// page (collectors::read_list with the hardware list's shape), several times over, and prints
// the CPU time of one pass over all of them on standard output:
//   pages=P bytes=B rows=N cpu_s=C mb_per_s=M fast=F
// C is the median of the passes (thread CPU time, so neither the file reading nor a busy
// machine's waiting counts); F is how many pages the one-pass reader took without the full
// reader's help (all of them, on any page a real server sends).
// Usage: halvix-reader-bench [--passes N] PAGE_FILE...
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "collectors/envelope.h"
#include "http/http_client.h"
#include "json/fast_reader.h"
#include "platform/platform.h"

namespace {

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 5;
  std::vector<std::string> pages;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--passes" && i + 1 < argc) {
      passes = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    // Any page the agent would take from a server fits the bench too.
    auto page = agent::platform::read_file(arg, agent::http::ClientOptions{}.max_body_bytes);
    if (!page.ok()) {
      std::fprintf(stderr, "cannot read %s\n", arg.c_str());
      return 1;
    }
    pages.push_back(std::move(page).value());
  }
  if (pages.empty()) {
    std::fprintf(stderr, "usage: halvix-reader-bench [--passes N] PAGE_FILE...\n");
    return 2;
  }
  const agent::json::ListShape shape{"rows", "total", "id"};
  size_t bytes = 0;
  size_t fast = 0;
  for (const std::string& page : pages) {
    bytes += page.size();
    agent::json::ListDocument doc;
    if (agent::json::fast_read_list(page, shape, doc) == agent::json::ListRead::kDone) ++fast;
  }
  std::vector<double> seconds;
  size_t rows = 0;
  for (int pass = 0; pass < passes; ++pass) {
    rows = 0;
    const double start = thread_cpu_seconds();
    for (const std::string& page : pages) {
      auto doc = agent::collectors::read_list(page, shape);
      if (!doc.ok()) {
        std::fprintf(stderr, "a page was refused: %s\n", doc.error().chain().c_str());
        return 1;
      }
      rows += doc.value().items.size();
    }
    seconds.push_back(thread_cpu_seconds() - start);
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("pages=%zu bytes=%zu rows=%zu cpu_s=%.4f mb_per_s=%.0f fast=%zu\n", pages.size(),
              bytes, rows, median, static_cast<double>(bytes) / 1e6 / median, fast);
  return 0;
}
