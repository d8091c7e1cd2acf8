/*
 * Turns the rate-limit headers of an answer into a decision: whether the budget is spent and how
 * long to wait. The readers share one lookup and one strict number parser, so an absent header and
 * a malformed one look the same to callers. Nothing is kept between calls; the current time is
 * passed in.
 */
#include "collectors/snipeit/pacing.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace agent::collectors::pacing {
namespace {

// The comparison is exact, so names must already be in lower case. The first match wins, and the
// pointer is valid as long as `headers` is.
const std::string* find_header(const std::vector<http::Header>& headers, std::string_view name) {
  for (const http::Header& header : headers) {
    if (header.name == name) return &header.value;
  }
  return nullptr;
}

// A plain run of digits, surrounding blanks allowed; saturates instead of overflowing.
std::optional<int64_t> whole_number(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view digits(*text);
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
  if (digits.empty()) return std::nullopt;
  // Low enough that kMax * 10 + 9 still fits in 64 bits.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 10 - 9;
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past kMax the value drops back to kMax, and a further digit may multiply it again, so
    // oversized input ends huge but not at one fixed number.
    value = value > kMax ? kMax : value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::seconds> retry_after(const std::vector<http::Header>& headers) {
  const std::optional<int64_t> value = whole_number(find_header(headers, "retry-after"));
  if (!value) return std::nullopt;
  return std::chrono::seconds(*value);
}

std::optional<std::chrono::seconds> reset_in(const std::vector<http::Header>& headers,
                                             std::chrono::system_clock::time_point now) {
  const std::optional<int64_t> at = whole_number(find_header(headers, "x-ratelimit-reset"));
  if (!at) return std::nullopt;
  const int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::chrono::seconds(*at > now_seconds ? *at - now_seconds : 0);
}

bool budget_spent(const std::vector<http::Header>& headers) {
  const std::optional<int64_t> left = whole_number(find_header(headers, "x-ratelimit-remaining"));
  return left && *left == 0;
}

std::chrono::seconds wait_after_spent_budget(const std::vector<http::Header>& headers,
                                             std::chrono::system_clock::time_point now) {
  // Tests for presence, not size: a Retry-After of 0 is taken as no wait.
  if (auto wait = retry_after(headers)) return *wait;
  if (auto wait = reset_in(headers, now)) return *wait;
  return kUnnamedWait;
}

std::string seconds_text(std::chrono::seconds wait) {
  return std::to_string(wait.count()) + (wait.count() == 1 ? " second" : " seconds");
}

}  // namespace agent::collectors::pacing
