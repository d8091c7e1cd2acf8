#include "collectors/snipeit/snipeit_collector.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "collectors/envelope.h"
#include "collectors/fetch.h"
#include "collectors/path_segment.h"
#include "collectors/snipeit/pacing.h"
#include "core/log.h"
#include "http/status.h"
#include "http/url.h"
#include "json/json.h"

namespace agent::collectors {
namespace {

// Room reserved up front, at most: `total` comes from the server and must not decide alone how
// much memory the agent takes.
constexpr uint32_t kMaxReserve = 1u << 17;

struct Page {
  uint32_t total = 0;
  std::vector<json::ListItem> rows;
  bool too_long = false;  // more rows than the batch had room for; nothing else read
};

Result<Page> read_page(std::string_view body, size_t max_rows) {
  Result<json::ListDocument> parsed = read_list(body, {"rows", "total", "id", max_rows});
  if (!parsed.ok()) return std::move(parsed.error());
  json::ListDocument& document = parsed.value();
  if (document.too_long) return Page{.total = 0, .rows = {}, .too_long = true};
  if (document.root != json::Kind::kObject) {
    return Error("invalid type: expected an object with `total` and `rows`");
  }
  if (document.count.kind == json::Kind::kMissing) return Error("missing field `total`");
  if (document.count.kind != json::Kind::kUnsigned ||
      document.count.unsigned_value > std::numeric_limits<uint32_t>::max()) {
    return Error("invalid value for `total`: expected an integer from 0 to 4294967295");
  }
  if (document.list.kind == json::Kind::kMissing) return Error("missing field `rows`");
  if (document.list.kind != json::Kind::kArray) {
    return Error("invalid type for `rows`: expected an array");
  }
  return Page{static_cast<uint32_t>(document.count.unsigned_value), std::move(document.items)};
}

constexpr int kTooManyRequests = 429;
constexpr const char* kRejected = "Snipe-IT returned error status";
constexpr const char* kUnreadable = "Failed to parse Snipe-IT response";

Error stopped() {
  return Error("Stopped while waiting for Snipe-IT's rate limit", ErrorKind::kStopped);
}

// One page, from its first answer, `response`. A 429 that names its wait (another client has
// spent the same user's budget) is waited out and the same page asked for again, twice at most;
// one that names no wait, or one longer than the agent waits, fails as any error status does.
Result<http::Response> fetch_page(http::HttpClient& client, const http::Request& request,
                                  const FetchContexts& contexts, uint32_t offset,
                                  const Pause& pause, Result<http::Response> response) {
  for (int refused = 1;; ++refused) {
    if (!response.ok()) return response;
    const http::Response& answer = response.value();
    if (!http::is_error_status(answer.status)) return response;
    const std::optional<std::chrono::seconds> wait = pacing::retry_after(answer.headers);
    if (answer.status != kTooManyRequests || !wait || *wait > pacing::kLongestWait ||
        refused > pacing::kThrottledInARowAllowed) {
      return rejection(answer, contexts);
    }
    log::warn(log::kSnipeit, "Snipe-IT answered 429 Too Many Requests: waiting " +
                                 pacing::seconds_text(*wait) + " before asking for offset " +
                                 std::to_string(offset) + " again");
    if (!pause(*wait)) return stopped();
    response = fetch(client, request, contexts, OnErrorStatus::kReturn);
  }
}

// Reads `body` on a thread of its own when `aside`, so that the caller can ask for the next
// page meanwhile; otherwise, or where no thread can be had, when the result is taken.
std::future<Result<Page>> read_page_later(const std::string& body, size_t max_rows, bool aside) {
  const auto read = [&body, max_rows] { return read_page(body, max_rows); };
  if (aside) {
    try {
      return std::async(std::launch::async, read);
    } catch (const std::system_error&) {
    }
  }
  return std::async(std::launch::deferred, read);
}

}  // namespace

Result<ingest::RecordList> SnipeITCollector::collect(http::HttpClient& client, const Pause& pause) {
  const std::string base(base_url(config_.url));
  // Pages are asked for one at a time, so one request serves them all: only its URL, and the
  // context that names it, change from page to page.
  http::Request request;
  request.headers = {{"authorization", "Bearer " + config_.api_token},
                     {"accept", "application/json"}};
  request.read_error_body = false;  // an error page is reported by its status alone
  FetchContexts contexts{"", kRejected, kUnreadable};
  const auto aim_at = [&](uint32_t offset) {
    request.url = base + "/api/v1/hardware?limit=" + std::to_string(kPageSize) +
                  "&offset=" + std::to_string(offset);
    contexts.unreachable = "Failed to reach Snipe-IT at " + http::redact_url(request.url);
  };

  ingest::RecordList records;
  BatchBudget budget(limits_);
  // Reading a page costs more than fetching one, so pages are read on threads of their own
  // while the next ones are asked for, whenever the pages before say that they would be asked
  // for anyway: the last page read was full and its `total` leaves room for each page read
  // now and one more, so do the batch limits (each page taken as large as the last), and the
  // newest answer did not spend the throttle's budget. A server whose answers change course (a
  // page empty or unreadable before the end, a `total` that shrinks, rows that grow past the
  // limits) sees up to kPagesReadAtOnce requests more than it would otherwise; their answers
  // are dropped unread. Pages are taken in order, so records, errors and waits are those of a
  // page-by-page run.
  struct Reading {
    http::Response answer;  // its body is being read
    std::future<Result<Page>> page;  // after `answer`: ends, waiting for the read, before it
  };
  std::deque<Reading> reading;
  // The answer for `next_offset` when, asked for ahead, it was not a page to read: a failure,
  // an error status or a 429, each taken in its turn.
  std::optional<Result<http::Response>> asked;
  uint32_t next_offset = 0;
  uint32_t last_total = 0;
  size_t last_page_bytes = 0;
  bool last_page_full = false;
  const auto may_ask_ahead = [&] {
    const size_t pages = reading.size();
    return !asked && pages < kPagesReadAtOnce && last_page_full &&
           records.size() + pages * kPageSize < last_total &&
           budget.has_room(pages * kPageSize, pages * last_page_bytes) &&
           (reading.empty() || !pacing::budget_spent(reading.back().answer.headers));
  };

  for (;;) {
    if (reading.empty()) {
      aim_at(next_offset);
      Result<http::Response> response =
          fetch_page(client, request, contexts, next_offset, pause,
                     asked ? std::move(*asked)
                           : fetch(client, request, contexts, OnErrorStatus::kReturn));
      asked.reset();
      if (!response.ok()) return std::move(response.error());
      Reading& page = reading.emplace_back(Reading{std::move(response.value()), {}});
      next_offset += kPageSize;
      // Read here unless another page is to be asked for meanwhile.
      page.page = read_page_later(page.answer.body, budget.records_left(), may_ask_ahead());
    }
    while (may_ask_ahead()) {
      aim_at(next_offset);
      Result<http::Response> response = fetch(client, request, contexts, OnErrorStatus::kReturn);
      if (!response.ok() || http::is_error_status(response.value().status)) {
        asked = std::move(response);
        break;
      }
      Reading& page = reading.emplace_back(Reading{std::move(response.value()), {}});
      next_offset += kPageSize;
      page.page = read_page_later(page.answer.body, budget.records_left(), true);
    }

    // Taken where it lies: the thread reading it holds its body by reference.
    Reading& done = reading.front();
    Result<Page> page = done.page.get();
    if (!page.ok()) {
      return Error(kUnreadable).because(page.error());
    }
    if (page.value().too_long) return budget.too_many_records();
    // The page's text is no longer needed; its memory takes a later page.
    client.give_back(std::move(done.answer.body));

    std::vector<json::ListItem>& rows = page.value().rows;
    if (records.empty()) records.reserve(std::min(page.value().total, kMaxReserve));
    size_t page_bytes = 0;
    for (json::ListItem& row : rows) {
      if (Result<void> room = budget.add(row.text.size()); !room.ok()) return std::move(room.error());
      page_bytes += row.text.size();
      records.push_back({id_text(row.key), "hardware", std::move(row.text)});
    }
    last_total = page.value().total;
    last_page_bytes = page_bytes;
    last_page_full = rows.size() >= kPageSize;
    // Both sides are unsigned 32-bit: a count past 2^32 - 1 wraps as the server's would.
    const auto held = static_cast<uint32_t>(records.size());
    if (rows.empty() || held >= page.value().total) break;

    if (!pacing::budget_spent(done.answer.headers)) {
      reading.pop_front();
      continue;
    }
    // The budget is spent and another page is due: wait before asking, as long as the answer
    // said, rather than be refused. No page after this one has been asked for then, so the
    // next one is at `next_offset`.
    const std::chrono::seconds wait =
        pacing::wait_after_spent_budget(done.answer.headers, std::chrono::system_clock::now());
    reading.pop_front();
    const std::string next = std::to_string(next_offset);
    if (wait > pacing::kLongestWait) {
      return Error(kRejected, ErrorKind::kStatus)
          .because("the rate limit asks for a wait of " + pacing::seconds_text(wait) +
                   " before offset " + next + ", longer than " +
                   pacing::seconds_text(pacing::kLongestWait));
    }
    log::warn(log::kSnipeit, "Snipe-IT rate limit reached: waiting " +
                                 pacing::seconds_text(wait) + " before offset " + next);
    if (!pause(wait)) return stopped();
  }
  return records;
}

}  // namespace agent::collectors
