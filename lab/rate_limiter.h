#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace lab {

// What a vendor's server refuses out of the box, changed from the command line.
struct VendorLimits {
  // Snipe-IT's API throttle: `snipeit_requests` per `snipeit_seconds` per user; 0 requests is
  // no throttle. Snipe-IT ships 120 a minute (API_THROTTLE_PER_MINUTE).
  uint64_t snipeit_requests = 120;
  uint64_t snipeit_seconds = 60;
  // vCenter refuses a machine list that would hold more than this many machines; 0 is no cap.
  uint64_t vcenter_list_limit = 4000;
  int vcenter_list_status = 400;  // 400 on most releases, 500 on some
};

// The throttle Snipe-IT's framework puts in front of its API: a fixed window per key, opened by
// the first request and closing `window` later. Inside it `limit` requests are let through;
// past that every request is refused, and not counted, until the window closes. Thread-safe.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(uint64_t limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

  struct Verdict {
    bool allowed = true;
    uint64_t remaining = 0;    // what X-RateLimit-Remaining says after this request
    uint64_t retry_after = 0;  // whole seconds until the window closes (refusals only)
  };
  Verdict hit(const std::string& key, Clock::time_point now = Clock::now());

  uint64_t limit() const { return limit_; }

 private:
  struct Window {
    Clock::time_point closes;
    uint64_t used = 0;
  };
  const uint64_t limit_;
  const Clock::duration window_;
  std::mutex mutex_;
  std::map<std::string, Window> windows_;
};

}  // namespace lab
