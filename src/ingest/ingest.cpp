// PLACEHOLDER: replaced by the ingest module.
#include "ingest/ingest.h"
namespace agent::ingest {
std::string rfc3339_utc(int64_t) { return ""; }
std::string batch_body(const Uuid&, const Uuid&, std::string_view, std::string_view, std::string_view, const RecordList&) { return ""; }
Acknowledgement read_acknowledgement(const json::Value&) { return {}; }
Result<void> send_batch(http::HttpClient&, std::string_view, const Uuid&, const Uuid&, std::string_view, std::string_view, RecordList) { return Error("not built yet"); }
}
