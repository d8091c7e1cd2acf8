#include "servers.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace lab {
namespace {

// Snipe-IT reads its paging numbers with PHP's intval and takes their absolute value: text that
// is no number reads as 0.
uint64_t number_param(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) return 0;
  std::string text = request.get_param_value(name);
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.erase(0, 1);
  uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The answers of app/Exceptions/Handler.php: a token that names no user, and a route that
// does not exist.
constexpr const char* kUnauthenticated = R"({"error":"Unauthorized or unauthenticated."})";
constexpr const char* kNoEndpoint =
    R"({"status":"error","messages":"404 endpoint not found","payload":null})";

// The web application's sign-in page, where a request that does not reach the API routes with
// its token is sent (trimmed: its head, and the form's first field).
constexpr const char* kLoginPage =
    "<!DOCTYPE html>\n<html lang=\"en-US\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>Snipe-IT Asset Management :: Login</title>\n</head>\n<body class=\"login-page\">\n"
    "<form role=\"form\" action=\"/login\" method=\"POST\" autocomplete=\"off\">\n"
    "<input class=\"form-control\" placeholder=\"Username\" name=\"username\" type=\"text\">\n"
    "</form>\n</body>\n</html>\n";
// PHP's own default for an answer whose output began before the application set its headers.
constexpr const char* kPhpDefaultType = "text/html; charset=UTF-8";
// What PHP prints, with display_errors on, for a notice raised before the answer is written.
constexpr const char* kPhpNotice =
    "<br />\n<b>Notice</b>:  Undefined index: HTTP_X_FORWARDED_PROTO in "
    "<b>/var/www/snipeit/config/app.php</b> on line <b>117</b><br />\n";

// The throttle's headers on an answer it let through or refused. Snipe-IT 8 names the wait
// until its window closes on every answer: Retry-After and X-RateLimit-Reset in seconds,
// X-RateLimit-Reset-Timestamp as a Unix time. Older releases send the budget alone.
// Any the answer had already are replaced.
// Rounded up, so that a client waiting until then finds the window closed.
std::string http_date_in(uint64_t seconds) {
  const auto at = static_cast<std::time_t>(unix_now() + static_cast<int64_t>(seconds) + 1);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

void throttle_headers(httplib::Response& response, int release, uint64_t limit, uint64_t remaining,
                      uint64_t resets_in, bool retry_date = false) {
  for (const char* name : {"X-RateLimit-Limit", "X-RateLimit-Remaining", "Retry-After",
                           "X-RateLimit-Reset", "X-RateLimit-Reset-Timestamp"}) {
    response.headers.erase(name);
  }
  response.set_header("X-RateLimit-Limit", std::to_string(limit));
  response.set_header("X-RateLimit-Remaining", std::to_string(remaining));
  if (release < 8) return;
  response.set_header("Retry-After",
                      retry_date ? http_date_in(resets_in) : std::to_string(resets_in));
  response.set_header("X-RateLimit-Reset", std::to_string(resets_in));
  response.set_header("X-RateLimit-Reset-Timestamp",
                      std::to_string(unix_now() + static_cast<int64_t>(resets_in)));
}

// The answer of Snipe-IT's throttle once a user's budget is spent. Releases before 8.1 answer
// through the exception handler: the status alone, and no Retry-After.
void refuse_throttled(httplib::Response& response, int release, uint64_t limit,
                      uint64_t retry_after, bool retry_date) {
  response.status = 429;
  throttle_headers(response, release, limit, 0, retry_after, retry_date);
  if (release < 8) {
    response.set_content(R"({"status":"error","messages":429,"payload":null})", "application/json");
    return;
  }
  const std::string seconds = std::to_string(retry_after);
  response.set_content(R"({"status":"error","messages":"Too many requests. Try again in )" +
                           seconds + R"( seconds.","status_code":429,"retryAfter":)" + seconds +
                           "}",
                       "application/json");
}

// The assets, and the orders the hardware list can give them in.
class Assets {
 public:
  Assets(uint64_t count, SnipeitEncoding encoding) : encoding_(encoding) {
    rows_ = snipeit_rows(count, encoding);
    for (uint64_t id = 1; id <= count; ++id) created_at_.push_back(snipeit_created_at(id));
    index();
  }

  // Adds one asset, created an hour after the newest.
  void create() {
    std::lock_guard lock(mutex_);
    const uint64_t id = rows_.size() + 1;
    const int64_t at = (created_at_.empty() ? kSnipeitImportedAt : created_at_[newest_first_[0]]) +
                       3600;
    rows_.push_back(snipeit_row_text(id, at, encoding_));
    created_at_.push_back(at);
    index();
  }

  enum class Sort { kCreatedAt, kId };

  // The page text: `total`, then the rows from `offset` on, at most `limit` of them, in the
  // order asked for. Ordered by `created_at` (Snipe-IT's default) the database gives rows
  // that share a second in no fixed order: here each page gives them the other way round
  // from the page before it.
  std::string page(Sort sort, bool ascending, uint64_t offset, uint64_t limit, uint64_t overstate) {
    std::lock_guard lock(mutex_);
    const size_t count = rows_.size();
    const size_t begin = static_cast<size_t>(std::min<uint64_t>(offset, count));
    const size_t end = static_cast<size_t>(std::min<uint64_t>(begin + limit, count));
    const bool ties_reversed = limit != 0 && (offset / limit) % 2 == 1;
    std::string text = R"({"total":)" + std::to_string(count + overstate) + R"(,"rows":[)";
    for (size_t at = begin; at < end; ++at) {
      size_t row = ascending ? at : count - 1 - at;  // ids run 1..count
      if (sort == Sort::kCreatedAt) {
        const size_t position = ascending ? count - 1 - at : at;  // newest first
        const auto [first, last] = ties_[position];
        row = newest_first_[ties_reversed ? first + last - 1 - position : position];
      }
      if (at != begin) text += ',';
      text += rows_[row];
    }
    text += "]}";
    return text;
  }

 private:
  // Orders the rows newest first (ties by id) and notes each run of rows that share a second.
  void index() {
    const size_t count = rows_.size();
    newest_first_.resize(count);
    for (size_t i = 0; i < count; ++i) newest_first_[i] = i;
    std::stable_sort(newest_first_.begin(), newest_first_.end(),
                     [this](size_t a, size_t b) { return created_at_[a] > created_at_[b]; });
    ties_.resize(count);
    for (size_t first = 0; first < count;) {
      size_t last = first;
      while (last < count &&
             created_at_[newest_first_[last]] == created_at_[newest_first_[first]]) {
        ++last;
      }
      for (size_t i = first; i < last; ++i) ties_[i] = {first, last};
      first = last;
    }
  }

  const SnipeitEncoding encoding_;
  std::mutex mutex_;
  std::vector<std::string> rows_;  // by id - 1
  std::vector<int64_t> created_at_;
  std::vector<size_t> newest_first_;
  std::vector<std::pair<size_t, size_t>> ties_;  // by position in newest_first_
};

}  // namespace

void install_snipeit(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, const VendorLimits& limits, Recorder& recorder,
                     FaultSet& faults, SnipeitEncoding encoding) {
  std::shared_ptr<RateLimiter> throttle;
  if (limits.snipeit_requests != 0) {
    throttle = std::make_shared<RateLimiter>(limits.snipeit_requests,
                                             std::chrono::seconds(limits.snipeit_seconds));
  }
  // Rows are generated once, already encoded; a page is then only a join of ready texts.
  auto assets = std::make_shared<Assets>(sizes.snipeit_assets, encoding);
  auto pages_answered = std::make_shared<std::atomic<uint64_t>>(0);
  const std::string expected = "Bearer " + credentials.snipeit_token;
  server.Get("/api/v1/hardware", [&recorder, &faults, &limits, assets, pages_answered, expected,
                                  throttle, encoding](const httplib::Request& request,
                                                      httplib::Response& response) {
    recorder.count_request("snipeit");
    const Fault* fault = faults.for_request("snipeit");
    if (fault != nullptr && fault->login) {
      response.set_redirect("/login", 302);
      return;
    }
    if (request.get_header_value("authorization") != expected) {
      response.status = 401;
      response.set_content(kUnauthenticated, "application/json");
      return;
    }
    // The throttle stands behind authentication: it counts per user, so only requests that
    // name one are counted.
    if (throttle != nullptr) {
      const RateLimiter::Verdict verdict = throttle->hit(request.get_header_value("authorization"));
      if (!verdict.allowed) {
        recorder.count_refusal("snipeit");
        refuse_throttled(response, limits.snipeit_release, throttle->limit(), verdict.retry_after,
                         fault != nullptr && fault->retry_date);
        return;
      }
      // A 429 switched on as a fault is an older release's: the budget alone.
      const bool older = fault != nullptr && fault->status == 429;
      throttle_headers(response, older ? 6 : limits.snipeit_release, throttle->limit(),
                       verdict.remaining, verdict.resets_in, fault != nullptr && fault->retry_date);
    }
    if (fault != nullptr && fault->throttled != 0) {
      recorder.count_refusal("snipeit");
      // With the lab's throttle turned off, the refusal names the limit Snipe-IT ships with.
      refuse_throttled(response, limits.snipeit_release,
                       throttle != nullptr ? throttle->limit() : VendorLimits{}.snipeit_requests,
                       fault->throttled, fault->retry_date);
      return;
    }
    // Parameters as they reach the controller: none at all behind a rewrite that drops the
    // query string.
    const bool no_query = fault != nullptr && fault->no_query;
    const auto param = [&request, no_query](const char* name) {
      return no_query ? std::string() : request.get_param_value(name);
    };
    uint64_t limit = no_query ? 0 : number_param(request, "limit");
    if (limit == 0 || limit > limits.snipeit_max_results) limit = limits.snipeit_max_results;
    if (fault != nullptr && fault->short_rows != 0)
      limit = std::min<uint64_t>(limit, fault->short_rows);
    const uint64_t offset =
        no_query || (fault != nullptr && fault->no_offset) ? 0 : number_param(request, "offset");
    // AssetsController: a column it does not know sorts by `created_at`, and any order but
    // "asc" is descending.
    const Assets::Sort sort = param("sort") == "id" ? Assets::Sort::kId : Assets::Sort::kCreatedAt;
    const bool ascending = param("order") == "asc";
    Answer answer;
    answer.body =
        assets->page(sort, ascending, offset, limit, fault != nullptr ? fault->overstate : 0);
    if (fault != nullptr && fault->endless) {
      const uint64_t id = number_param(request, "offset") + 1;
      answer.body = R"({"total":4294967295,"rows":[)" +
                    snipeit_row_text(id, snipeit_created_at(id), encoding) + "]}";
    }
    if (limits.snipeit_asset_created_after != 0 &&
        ++*pages_answered == limits.snipeit_asset_created_after) {
      assets->create();
    }
    // A 429 of its own is what older releases send when throttled: no Retry-After, and this.
    answer.error_body = fault != nullptr && fault->status == 429
                            ? R"({"status":"error","messages":429,"payload":null})"
                        : fault != nullptr && fault->status == 404
                            ? kNoEndpoint
                            : R"({"status":"error","messages":"lab fault"})";
    if (fault != nullptr && fault->duplicate) {
      // The body with a `"total":0` of its own in front of the real one.
      answer.duplicate_body = R"({"total":0,)";
      answer.duplicate_body.append(answer.body, 1);
    }
    answer.wrong_type_body = R"({"total":"many","rows":{"id":1}})";
    if (fault != nullptr && fault->notice) {
      response.set_content(kPhpNotice + answer.body, kPhpDefaultType);
      return;
    }
    respond(fault, request, response, std::move(answer));
  });
  server.Get("/login", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kLoginPage, kPhpDefaultType);
  });
  // Any other API route.
  server.Get(R"(/api/.*)", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content(kNoEndpoint, "application/json");
  });
}

}  // namespace lab
