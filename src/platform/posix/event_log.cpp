#include "platform/event_log.h"

namespace agent::platform {

// The journal keeps the service's standard output: there is no second log to register with.
Result<void> register_event_source(const std::string& /*source*/,
                                   const std::string& /*message_file*/) {
  return {};
}

Result<void> unregister_event_source(const std::string& /*source*/) { return {}; }

Result<EventWriter> open_event_log(const std::string& /*source*/) { return EventWriter(); }

}  // namespace agent::platform
