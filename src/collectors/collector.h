#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "core/result.h"
#include "http/http_client.h"
#include "ingest/record.h"

namespace agent::collectors {

// How a collector waits when its server asks it to slow down. True when the wait ran its whole
// length; false when the agent is stopping: a stop ends the wait at once, and the collector then
// gives up its run with a failure of kind ErrorKind::kStopped (no records). A request that the
// stop ended, or kept from going out (the client heeds it), fails with that kind too, and the
// collector gives up its run in the same way.
using Pause = std::function<bool(std::chrono::seconds)>;

// A pause nothing cuts short, for a run that has no stop to heed.
inline Pause uninterrupted_pause() {
  return [](std::chrono::seconds wait) {
    std::this_thread::sleep_for(wait);
    return true;
  };
}

// A source system reader. `collect` issues its requests one after another through the shared
// client and returns every record in order, or one failure (records gathered before it are
// dropped). It logs nothing on success; per-item warnings, and the waits its server asked for,
// are its only log output. It waits only through `pause`.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual Result<ingest::RecordList> collect(http::HttpClient& client, const Pause& pause) = 0;
  Result<ingest::RecordList> collect(http::HttpClient& client) {
    return collect(client, uninterrupted_pause());
  }
};

}  // namespace agent::collectors
