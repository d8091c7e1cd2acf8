#include "servers.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

namespace lab {
namespace {

uint64_t number_param(const httplib::Request& request, const char* name, uint64_t fallback) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// The answer of Snipe-IT's throttle once a user's budget is spent: the framework's headers,
// the reset as a Unix time, and Snipe-IT's JSON error.
void refuse_throttled(httplib::Response& response, uint64_t limit, uint64_t retry_after) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  response.status = 429;
  response.set_header("X-RateLimit-Limit", std::to_string(limit));
  response.set_header("X-RateLimit-Remaining", "0");
  response.set_header("Retry-After", std::to_string(retry_after));
  response.set_header("X-RateLimit-Reset", std::to_string(now + static_cast<int64_t>(retry_after)));
  const std::string seconds = std::to_string(retry_after);
  response.set_content(R"({"status":"error","messages":"Too many requests. Try again in )" +
                           seconds + R"( seconds.","retryAfter":)" + seconds +
                           R"(,"status_code":429})",
                       "application/json");
}

}  // namespace

void install_snipeit(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, const VendorLimits& limits,
                     Recorder& recorder, FaultSet& faults, SnipeitEncoding encoding) {
  std::shared_ptr<RateLimiter> throttle;
  if (limits.snipeit_requests != 0) {
    throttle = std::make_shared<RateLimiter>(limits.snipeit_requests,
                                             std::chrono::seconds(limits.snipeit_seconds));
  }
  // Rows are generated once, already encoded; a page is then only a join of ready texts.
  auto rows = std::make_shared<const std::vector<std::string>>(
      snipeit_rows(sizes.snipeit_assets, encoding));
  const std::string expected = "Bearer " + credentials.snipeit_token;
  server.Get("/api/v1/hardware", [&recorder, &faults, rows, expected, throttle](
                                     const httplib::Request& request,
                                     httplib::Response& response) {
    recorder.count_request("snipeit");
    const Fault* fault = faults.for_request("snipeit");
    if (request.get_header_value("authorization") != expected) {
      response.status = 401;
      response.set_content(R"({"status":"error","messages":"Unauthorized."})",
                           "application/json");
      return;
    }
    // The throttle stands behind authentication: it counts per user, so only requests that
    // name one are counted.
    if (throttle != nullptr) {
      const RateLimiter::Verdict verdict = throttle->hit(request.get_header_value("authorization"));
      if (!verdict.allowed) {
        recorder.count_refusal("snipeit");
        refuse_throttled(response, throttle->limit(), verdict.retry_after);
        return;
      }
      response.set_header("X-RateLimit-Limit", std::to_string(throttle->limit()));
      response.set_header("X-RateLimit-Remaining", std::to_string(verdict.remaining));
    }
    if (fault != nullptr && fault->throttled != 0) {
      recorder.count_refusal("snipeit");
      // With the lab's throttle turned off, the refusal names the limit Snipe-IT ships with.
      refuse_throttled(response,
                       throttle != nullptr ? throttle->limit() : VendorLimits{}.snipeit_requests,
                       fault->throttled);
      return;
    }
    uint64_t limit = number_param(request, "limit", 50);
    if (fault != nullptr && fault->short_rows != 0) limit = std::min<uint64_t>(limit, fault->short_rows);
    const uint64_t offset = number_param(request, "offset", 0);
    const size_t begin = static_cast<size_t>(std::min<uint64_t>(offset, rows->size()));
    const size_t end = static_cast<size_t>(std::min<uint64_t>(begin + limit, rows->size()));
    const uint64_t total = rows->size() + (fault != nullptr ? fault->overstate : 0);
    Answer answer;
    answer.body =
        json_array(*rows, begin, end, R"({"total":)" + std::to_string(total) + R"(,"rows":)", "}");
    // A 429 of its own is what older releases send when throttled: no Retry-After, and this.
    answer.error_body = fault != nullptr && fault->status == 429
                            ? R"({"status":"error","messages":429,"payload":null})"
                            : R"({"status":"error","messages":"lab fault"})";
    if (fault != nullptr && fault->duplicate) {
      // The body with a `"total":0` of its own in front of the real one.
      answer.duplicate_body = R"({"total":0,)";
      answer.duplicate_body.append(answer.body, 1);
    }
    answer.wrong_type_body = R"({"total":"many","rows":{"id":1}})";
    respond(fault, request, response, std::move(answer));
  });
}

}  // namespace lab
