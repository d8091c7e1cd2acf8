// PLACEHOLDER: replaced by the heartbeat module.
#include "heartbeat/heartbeat.h"
namespace agent::heartbeat {
std::string heartbeat_body(const Uuid&, const Uuid&, std::string_view, std::string_view, std::string_view) { return ""; }
Result<void> send_heartbeat(http::HttpClient&, std::string_view, const Uuid&, const Uuid&, std::string_view) { return Error("not built yet"); }
}
