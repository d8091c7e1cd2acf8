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
  // The status of that refusal: 500, as the vSphere Automation API's schema gives for
  // UNABLE_TO_ALLOCATE_RESOURCE; 400 on some releases.
  int vcenter_list_status = 500;
  // Snipe-IT caps every page at MAX_RESULTS (500 unless the administrator lowers it): a
  // `limit` absent, 0 or above it gives the cap.
  uint64_t snipeit_max_results = 500;
  // The Snipe-IT release played: 8 sends its throttle's wait on every answer; 6 (and every
  // release before 8.1) only the budget, and a 429 without Retry-After.
  int snipeit_release = 8;
  // One asset is created once this many hardware pages have been answered; 0: none is.
  uint64_t snipeit_asset_created_after = 0;
  // The Proxmox VE release played: 6 sends QEMU and LXC `vmid`s as strings, 7 only LXC ones,
  // 8 neither.
  int proxmox_release = 8;
  // The last this many nodes are offline: listed with status "offline", their guest lists
  // answered 595 with an empty body.
  uint32_t proxmox_offline_nodes = 0;
  // vCenter's host list as given, empty, or refused (500).
  enum class HostList { kListed, kEmpty, kRefused };
  HostList vcenter_host_list = HostList::kListed;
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
    uint64_t resets_in = 0;    // whole seconds until the window closes (every verdict)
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
