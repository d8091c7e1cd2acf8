// The page reader alone: reads the Snipe-IT pages given as files the way the collector reads a
// page (collectors::read_list with the hardware list's shape), several times over, and prints
// the CPU time of one pass over all of them on standard output:
//   pages=P bytes=B rows=N cpu_s=C mb_per_s=M fast=F
// C is the median of the passes (thread CPU time, so neither the file reading nor a busy
// machine's waiting counts); F is how many pages the one-pass reader took without the full
// reader's help (all of them, on any page a real server sends).
// Usage: halvix-reader-bench [--passes N] PAGE_FILE...
//
// With --memory, it reads one page once, as the Snipe-IT collector reads and keeps it (no more
// rows than a batch takes), and prints how far its peak resident size grew from before the
// page was loaded to after its records were made:
//   bytes=B growth_kb=K read=R      (R: "too-long" or the number of records)
// With --declined as well, the page is read as one the one-pass reader declined is read (from
// the full reader's events), whatever the page: the bound must hold for those too.
// Usage: halvix-reader-bench --memory [--declined] PAGE_FILE
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "collectors/batch_limit.h"
#include "collectors/envelope.h"
#include "http/http_client.h"
#include "ingest/record.h"
#include "json/event_reader.h"
#include "json/fast_reader.h"
#include "json/text_arena.h"
#include "platform/files.h"

namespace {

// A field of /proc/self/status, in KiB.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

int page_memory(const char* file, bool declined) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = status_kib("VmRSS");
  auto page = agent::platform::read_file(file, agent::http::ClientOptions{}.max_body_bytes);
  if (!page.ok()) {
    std::fprintf(stderr, "cannot read %s\n", file);
    return 1;
  }
  const agent::collectors::BatchBudget budget(agent::collectors::BatchLimits{});
  agent::json::TextArena texts;
  const agent::json::ListShape shape{"rows", "total", "id", budget.records_left(), &texts};
  auto list = declined ? agent::json::full_read_list(page.value(), shape)
                       : agent::collectors::read_list(page.value(), shape);
  std::string read;
  if (!list.ok()) {
    read = "refused";
  } else if (list.value().too_long) {
    read = "too-long";
  } else {
    agent::ingest::RecordList records;
    for (agent::json::ListItem& item : list.value().items) {
      records.push_back({agent::collectors::id_text(item.key), "hardware", std::move(item.text)});
    }
    read = std::to_string(records.size());
  }
  std::printf("bytes=%zu growth_kb=%ld read=%s\n", page.value().size(),
              status_kib("VmHWM") - before, read.c_str());
  return 0;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--memory") return page_memory(argv[2], false);
  if (argc == 4 && std::string(argv[1]) == "--memory" && std::string(argv[2]) == "--declined") {
    return page_memory(argv[3], true);
  }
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
  size_t bytes = 0;
  size_t fast = 0;
  for (const std::string& page : pages) {
    bytes += page.size();
    agent::json::ListDocument doc;
    if (agent::json::fast_read_list(page, {"rows", "total", "id"}, doc) ==
        agent::json::ListRead::kDone) {
      ++fast;
    }
  }
  std::vector<double> seconds;
  size_t rows = 0;
  for (int pass = 0; pass < passes; ++pass) {
    rows = 0;
    const double start = thread_cpu_seconds();
    // As the collector reads a listing: every page's rows written into one arena.
    agent::json::TextArena texts;
    const agent::json::ListShape shape{"rows", "total", "id", SIZE_MAX, &texts};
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
