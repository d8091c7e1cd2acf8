// What one list page costs in memory while it is read, measured in a child process: its peak
// resident size (VmHWM, reset once the child starts) may grow by no more than three times the
// page's size plus 32 MiB, counting the page itself and the records the collector keeps of it.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "collectors/batch_limit.h"
#include "collectors/envelope.h"
#include "http/http_client.h"
#include "json/event_reader.h"
#include "ingest/record.h"
#include "json/text_arena.h"

namespace agent {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A field of /proc/self/status, in KiB.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// A Snipe-IT page of about `size` bytes: its `total`, then `first` (when given) as the first
// row, then `row` repeated.
std::string page_of(const std::string& total, const std::string& first, const std::string& row,
                    size_t size) {
  std::string page = R"({"total":)" + total + R"(,"rows":[)";
  page.reserve(size);
  if (!first.empty()) page.append(first).push_back(',');
  while (page.size() + row.size() + 3 < size) page.append(row).push_back(',');
  page += "0]}";
  return page;
}

struct Page {
  std::string row;
  size_t size;
  std::string first;  // a row before the others, when not empty
  std::string total = "1";
  // Read as a page the fast reader declined is read, whatever the page: the memory bound must
  // hold for every page, not only for those it takes.
  bool declined = false;
};

struct Outcome {
  long growth_kib = -1;  // peak resident size over the resident size before the page existed
  std::string read;      // what was read: "too long", or the number of records and their bytes
};

// Builds the page and reads it as the Snipe-IT collector does, in a child process.
Outcome read_in_child(const Page& wanted) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = status_kib("VmRSS");
    std::string read;
    {
      const std::string page = page_of(wanted.total, wanted.first, wanted.row, wanted.size);
      const collectors::BatchBudget budget(collectors::BatchLimits{});
      json::TextArena texts;
      const json::ListShape shape{"rows", "total", "id", budget.records_left(), &texts};
      Result<json::ListDocument> list = wanted.declined ? json::full_read_list(page, shape)
                                                        : collectors::read_list(page, shape);
      if (!list.ok()) {
        read = list.error().chain();
      } else if (list->too_long) {
        read = "too long";
      } else {
        ingest::RecordList records;
        size_t bytes = 0;
        for (json::ListItem& item : list->items) {
          bytes += item.text.size();
          records.push_back({collectors::id_text(item.key), "hardware", std::move(item.text)});
        }
        read = std::to_string(records.size()) + " records, " + std::to_string(bytes) + " bytes";
      }
    }
    const std::string line = std::to_string(status_kib("VmHWM") - before) + " " + read;
    const bool written = write(pipe_ends[1], line.data(), line.size()) ==
                         static_cast<ssize_t>(line.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string line;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, got);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const size_t space = line.find(' ');
  return {std::stol(line.substr(0, space)), line.substr(space + 1)};
}

TEST(PageMemory, APageCostsAtMostThreeTimesItsSizeAndThirtyTwoMiB) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory back and adds its own, so the resident "
                  "size says nothing about the reader";
#endif
  const size_t cap = http::ClientOptions{}.max_body_bytes;
  // Members out of order, so that every row is sorted on its way through.
  const std::string row = R"({"name":")" + std::string(240, 'n') +
                          R"(","id":12345,"asset_tag":"A"})";
  const std::string tiny_object = R"({"a":0})";
  std::string zeros = "[0";
  for (int i = 1; i < 100; ++i) zeros += ",0";
  zeros += "]";
  struct Case {
    std::string name;
    Page page;
    std::string read;
  };
  const Case cases[] = {
      {"24 million tiny rows", {"0", 48 * kMiB, ""}, "too long"},
      {"tiny rows up to the body cap", {"0", cap, ""}, "too long"},
      {"rows of 278 bytes up to the body cap", {row, cap, ""}, "962135 records, 267473253 bytes"},
      // One number that underflows to zero, poisoning the page for a reader that cannot take
      // it, then rows that cost many times their text as a tree.
      {"an underflow, then 48 MiB of tiny objects", {tiny_object, 48 * kMiB, "1e-400"}, "too long"},
      {"an underflowing total, then 16 MiB of arrays of a hundred zeros",
       {zeros, 16 * kMiB, "", "-1e-400"},
       "83056 records, 16694056 bytes"},
      {"a subnormal in a row, then 16 MiB of arrays of a hundred zeros",
       {zeros, 16 * kMiB, R"({"a":5e-325,"b":2.4703282292062328e-324})"},
       "83057 records, 16694076 bytes"},
      // Whatever made the fast reader decline a page, reading it costs no more.
      {"declined: 48 MiB of tiny objects", {tiny_object, 48 * kMiB, "", "1", true}, "too long"},
      {"declined: 16 MiB of arrays of a hundred zeros",
       {zeros, 16 * kMiB, "", "1", true},
       "83056 records, 16694056 bytes"},
      {"declined: rows of 278 bytes up to the body cap",
       {row, cap, "", "1", true},
       "962135 records, 267473253 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = read_in_child(c.page);
    EXPECT_EQ(c.read, outcome.read);
    ASSERT_GE(outcome.growth_kib, 0);
    const auto bound_kib = static_cast<long>((3 * c.page.size + 32 * kMiB) / 1024);
    EXPECT_LE(outcome.growth_kib, bound_kib);
    std::printf("%s: %zu MiB page, peak grew by %ld MiB (bound %ld MiB)\n", c.name.c_str(),
                c.page.size / kMiB, outcome.growth_kib / 1024, bound_kib / 1024);
  }
}

}  // namespace
}  // namespace agent
