#pragma once

#include "core/result.h"
#include "http/http_client.h"
#include "ingest/record.h"

namespace agent::collectors {

// A source system reader. `collect` issues its requests one after another through the shared
// client and returns every record in order, or one failure (records gathered before it are
// dropped). It logs nothing on success; per-item warnings are its only log output.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual Result<ingest::RecordList> collect(http::HttpClient& client) = 0;
};

}  // namespace agent::collectors
