#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace agent::collectors::pacing {

// Snipe-IT throttles its API per user (120 requests a minute unless configured otherwise). Its
// answers count the budget down in X-RateLimit-Remaining; past it, it answers 429 with
// Retry-After. The agent waits as the server asks, within these bounds, and gives up beyond.
inline constexpr std::chrono::seconds kLongestWait{120};
// The wait when a page says the budget is spent and names no time: the throttle's window is a
// minute, so this always outlasts it.
inline constexpr std::chrono::seconds kUnnamedWait{60};
// The third 429 in a row for one page fails the collector.
inline constexpr int kThrottledInARowAllowed = 2;

// Retry-After in whole seconds (the only form the throttle sends). Nothing when absent or not
// a plain number; a number too large to hold reads as the largest wait, which is refused.
std::optional<std::chrono::seconds> retry_after(const std::vector<http::Header>& headers);

// X-RateLimit-Reset, a Unix time, as the seconds from `now` until then (0 once it has passed).
std::optional<std::chrono::seconds> reset_in(const std::vector<http::Header>& headers,
                                             std::chrono::system_clock::time_point now);

// True when X-RateLimit-Remaining says no request is left in this window.
bool budget_spent(const std::vector<http::Header>& headers);

// The wait before the next page once the budget is spent: Retry-After, else the reset, else
// kUnnamedWait.
std::chrono::seconds wait_after_spent_budget(const std::vector<http::Header>& headers,
                                             std::chrono::system_clock::time_point now);

// "1 second", "60 seconds".
std::string seconds_text(std::chrono::seconds wait);

}  // namespace agent::collectors::pacing
