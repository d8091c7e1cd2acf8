#include "rate_limiter.h"

namespace lab {

RateLimiter::Verdict RateLimiter::hit(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Window& window = windows_[key];
  if (window.used == 0 || now >= window.closes) window = Window{now + window_, 0};
  // Rounded up: a client that waits this long always finds the window closed.
  const auto whole = std::chrono::ceil<std::chrono::seconds>(window.closes - now).count();
  const auto resets_in = static_cast<uint64_t>(whole < 1 ? 1 : whole);
  if (window.used >= limit_) return {false, 0, resets_in, resets_in};
  ++window.used;
  return {true, limit_ - window.used, 0, resets_in};
}

}  // namespace lab
