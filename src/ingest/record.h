#pragma once

#include <string>
#include <vector>

#include "core/shared_text.h"

namespace agent::ingest {

// One object found in a source system. The payload is held as compact canonical JSON text
// (members sorted by byte order, duplicates resolved to their last value) from the moment the
// page is parsed, so a batch costs about its own size in memory; the payloads of one listing's
// records lie back to back in a few large blocks that they share.
struct CollectedRecord {
  std::string source_record_id;
  std::string record_type;
  SharedText payload_json;
};

using RecordList = std::vector<CollectedRecord>;

}  // namespace agent::ingest
