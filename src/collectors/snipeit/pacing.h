#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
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

// Retry-After, in either of its forms: whole seconds (what Snipe-IT sends), or an HTTP date (a
// proxy in front of it may send one), as the seconds from `now` until then, 0 once it has
// passed. Nothing when absent or neither; a number too large to hold reads as the largest
// wait, which is refused.
std::optional<std::chrono::seconds> retry_after(const std::vector<http::Header>& headers,
                                                std::chrono::system_clock::time_point now);

// X-RateLimit-Reset values below this are seconds until the reset (Snipe-IT 8 sends them so);
// from it on, a Unix time (the framework's own form). It is 2001-09-09: no window is that long.
inline constexpr int64_t kFirstUnixTime = 1'000'000'000;

// The wait until the throttle's window closes: X-RateLimit-Reset in either form, else
// X-RateLimit-Reset-Timestamp, a Unix time, as the seconds from `now` until then (0 once it
// has passed).
std::optional<std::chrono::seconds> reset_in(const std::vector<http::Header>& headers,
                                             std::chrono::system_clock::time_point now);

// An HTTP date (RFC 9110: IMF-fixdate, or the obsolete RFC 850 and asctime forms) as a Unix
// time; nothing when the text is none of them exactly. `now` places a two-digit year.
std::optional<int64_t> http_date(std::string_view text, std::chrono::system_clock::time_point now);

// True when X-RateLimit-Remaining says no request is left in this window.
bool budget_spent(const std::vector<http::Header>& headers);

// The wait before the next page once the budget is spent: Retry-After, else the reset, else
// kUnnamedWait.
std::chrono::seconds wait_after_spent_budget(const std::vector<http::Header>& headers,
                                             std::chrono::system_clock::time_point now);

// "1 second", "60 seconds".
std::string seconds_text(std::chrono::seconds wait);

}  // namespace agent::collectors::pacing
