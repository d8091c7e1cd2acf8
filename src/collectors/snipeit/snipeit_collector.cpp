#include "collectors/snipeit/snipeit_collector.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "collectors/envelope.h"
#include "collectors/fetch.h"
#include "collectors/path_segment.h"
#include "collectors/snipeit/pacing.h"
#include "core/log.h"
#include "http/send.h"
#include "http/status.h"
#include "http/url.h"
#include "json/json.h"
#include "json/text_arena.h"

namespace agent::collectors {
namespace {

// Room reserved up front, at most: `total` comes from the server and must not decide alone how
// much memory the agent takes.
constexpr uint32_t kMaxReserve = 1u << 17;

constexpr int kTooManyRequests = 429;
constexpr const char* kRejected = "Snipe-IT returned error status";
constexpr const char* kUnreadable = "Failed to parse Snipe-IT response";

// A row whose id is not above the last one read in this listing. The listing is asked for by
// ascending id, so the server did not page as asked: behind a rewrite that drops the query
// string every page is its first, newest first; a release that ignores the offset repeats the
// first page. Either way some assets would be sent twice and others not at all.
Error not_paged_as_asked(uint32_t offset, uint64_t previous, uint64_t id) {
  return Error("Snipe-IT did not page as asked")
      .because("at offset " + std::to_string(offset) + ", asset id " + std::to_string(id) +
               " came after asset id " + std::to_string(previous) +
               " in a listing asked for by ascending id (the server, or a rewrite in front of "
               "it, ignored limit, offset or sort)");
}

Error stopped() {
  return Error("Stopped while waiting for Snipe-IT's rate limit", ErrorKind::kStopped);
}

// One page. A 429 that names its wait (another client has
// spent the same user's budget) is waited out and the same page asked for again, twice at most;
// one that names no wait, or one longer than the agent waits, fails as any error status does.
Result<http::Response> fetch_page(http::HttpClient& client, const http::Request& request,
                                  const http::SendContexts& contexts, uint32_t offset,
                                  const Pause& pause) {
  for (int refused = 1;; ++refused) {
    Result<http::Response> response = http::send_and_judge(client, request, contexts);
    if (!response.ok()) return response;
    const http::Response& answer = response.value();
    if (!http::is_error_status(answer.status)) return response;
    const std::optional<std::chrono::seconds> wait =
        pacing::retry_after(answer.headers, std::chrono::system_clock::now());
    if (answer.status != kTooManyRequests || !wait || *wait > pacing::kLongestWait ||
        refused > pacing::kThrottledInARowAllowed) {
      return http::rejection(answer, contexts);
    }
    log::warn(log::kSnipeit, "Snipe-IT answered 429 Too Many Requests: waiting " +
                                 pacing::seconds_text(*wait) + " before asking for offset " +
                                 std::to_string(offset) + " again");
    if (!pause(*wait)) return stopped();
  }
}

}  // namespace

Result<ingest::RecordList> SnipeITCollector::collect(http::HttpClient& client, const Pause& pause) {
  const std::string base(base_url(config_.url));
  // Every page is asked for with this one preset: only its URL, and the context that names it,
  // change from page to page. An error page is reported by its status alone, once its headers
  // said whether to wait and ask again.
  http::Request page_request;
  page_request.headers = {{"authorization", "Bearer " + config_.api_token},
                          {"accept", "application/json"}};
  page_request.body_policy = http::BodyPolicy::error_heads();
  http::SendContexts contexts{"", kRejected, kUnreadable};

  ingest::RecordList records;
  BatchBudget budget(limits_);
  // Page by page: the next page is asked for only once this one has been read and its records
  // appended, so the server sees exactly the requests the listing needs. The next page starts
  // after the rows this one held: a server whose MAX_RESULTS is below the page size caps every
  // page. Sorted by id, the pages are a fixed order: the server's own is newest first, with
  // no order among assets created in the same second, and an asset created meanwhile would
  // shift every later page by one.
  uint32_t offset = 0;
  // The last integer id read: each one must be above it. Rows without one are not compared.
  std::optional<uint64_t> last_id;
  json::TextArena texts;
  for (;;) {
    const http::Request request =
        page_request.at(base + "/api/v1/hardware?limit=" + std::to_string(kPageSize) +
                        "&offset=" + std::to_string(offset) + "&sort=id&order=asc");
    contexts.unreachable = "Failed to reach Snipe-IT at " + http::redact_url(request.url);
    Result<http::Response> response = fetch_page(client, request, contexts, offset, pause);
    if (!response.ok()) return std::move(response.error());
    // The rows' texts go into `texts`, which holds every page's.
    Result<Listing> page = read_listing(response->body, {"rows", "total", "id", &texts}, budget);
    if (!page.ok()) return std::move(page.error());
    // A sign-in page or a notice in front of the JSON is told by what answered.
    if (page->unusable) {
      return Error(kUnreadable).because(answer_description(*response)).because(*page->unusable);
    }
    // The page's text is no longer needed.
    std::string().swap(response->body);

    std::vector<json::ListItem>& rows = page->items;
    if (records.empty()) records.reserve(std::min(page->count, kMaxReserve));
    for (json::ListItem& row : rows) {
      if (row.key.kind == json::Kind::kUnsigned) {
        if (last_id && row.key.unsigned_value <= *last_id) {
          return not_paged_as_asked(offset, *last_id, row.key.unsigned_value);
        }
        last_id = row.key.unsigned_value;
      }
      Result<void> taken =
          budget.append(records, {id_text(row.key), "hardware", std::move(row.text)});
      if (!taken.ok()) return std::move(taken.error());
    }
    // Both sides are unsigned 32-bit: a count past 2^32 - 1 wraps as the server's would.
    const auto held = static_cast<uint32_t>(records.size());
    if (rows.empty() || held >= page->count) break;

    offset += static_cast<uint32_t>(rows.size());

    // The budget is spent and another page is due: wait before asking, as long as the answer
    // said, rather than be refused.
    const std::vector<http::Header>& headers = response->headers;
    if (!pacing::budget_spent(headers)) continue;
    const std::chrono::seconds wait =
        pacing::wait_after_spent_budget(headers, std::chrono::system_clock::now());
    const std::string next = std::to_string(offset);
    if (wait > pacing::kLongestWait) {
      return Error(kRejected, ErrorKind::kStatus)
          .because("the rate limit asks for a wait of " + pacing::seconds_text(wait) +
                   " before offset " + next + ", longer than " +
                   pacing::seconds_text(pacing::kLongestWait));
    }
    log::warn(log::kSnipeit, "Snipe-IT rate limit reached: waiting " + pacing::seconds_text(wait) +
                                 " before offset " + next);
    if (!pause(wait)) return stopped();
  }
  return records;
}

}  // namespace agent::collectors
