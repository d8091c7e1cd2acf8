#pragma once

// The one line the service manager shows of what the agent last did (on Linux, the "Status:" of
// `systemctl status`), so that an administrator sees whether it works without reading its log.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/collection_cycle.h"

namespace agent {

// Times are UTC, written "2027-01-05 12:00:03 UTC": the line is read from anywhere, by whoever
// runs systemctl in whatever zone, beside the management API, whose times are UTC; the process's
// own zone is only what its unit happens to give it. The date is there because a cycle may run
// once a day or less often.
//
//   Last cycle {time}: SnipeIT 1323 accepted, VMware collection failed, Proxmox 9 accepted;
//   heartbeat {time} ok
//
// (one line). The collectors come in the order the cycle ran them, named as the log names them;
// each one's records are counted as collected, in a batch the API accepted, or its step that
// failed ("collection failed", "ingest failed", the words of its log line). A cycle without a
// collector reads "no collectors configured"; before the first cycle the line begins "No cycle
// yet"; a heartbeat is "ok" or "failed".
class StatusLine {
 public:
  void heartbeat_done(int64_t unix_seconds, bool ok);
  void cycle_done(int64_t unix_seconds, std::vector<CollectorOutcome> collectors);
  std::string text() const;

 private:
  struct Heartbeat {
    int64_t at = 0;
    bool ok = false;
  };
  struct Cycle {
    int64_t at = 0;
    std::vector<CollectorOutcome> collectors;
  };
  std::optional<Heartbeat> heartbeat_;
  std::optional<Cycle> cycle_;
};

// "2027-01-05 12:00:03 UTC".
std::string status_time(int64_t unix_seconds);

}  // namespace agent
