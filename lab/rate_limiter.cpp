#include "rate_limiter.h"

namespace lab {

RateLimiter::Verdict RateLimiter::hit(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Window& window = windows_[key];
  if (window.used == 0 || now >= window.closes) window = Window{now + window_, 0};
  if (window.used >= limit_) {
    // Rounded up: a client that waits this long always finds the window closed.
    const auto left = window.closes - now;
    const auto whole = std::chrono::ceil<std::chrono::seconds>(left).count();
    return {false, 0, static_cast<uint64_t>(whole < 1 ? 1 : whole)};
  }
  ++window.used;
  return {true, limit_ - window.used, 0};
}

}  // namespace lab
