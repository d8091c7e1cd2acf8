#pragma once

// The system's event log (Windows: the Application log; Linux has none: systemd's journal
// already keeps what the service writes on standard output).
// One concern of the interface between the agent and its operating system (platform.h); the
// build picks the implementation, the same-stem file in posix/ or windows/.

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace agent::platform {

enum class EventType { kInformation, kWarning, kError };

// Registers `source` in the Application log with the message table of `message_file` (an
// executable), so that its events show their text; replaces an earlier registration of that
// source. Nothing to do on Linux.
Result<void> register_event_source(const std::string& source, const std::string& message_file);

// Removes the registration of `source`; one that is not there is success.
Result<void> unregister_event_source(const std::string& source);

// Reports one event: its type and its text, as the message table's one insertion string.
using EventWriter = std::function<Result<void>(EventType type, std::string_view text)>;

// Opens the log for writing under `source`; the writer keeps it open while it lives. Empty on a
// system without such a log.
Result<EventWriter> open_event_log(const std::string& source);

}  // namespace agent::platform
