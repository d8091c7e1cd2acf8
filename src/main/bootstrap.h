#pragma once

#include <optional>
#include <string_view>

#include "core/result.h"
#include "core/stop_signal.h"
#include "windows_service/service.h"

namespace agent {

// Installs the process-wide logger ("NO_COLOR" set non-empty turns colour off; standard output
// that is the journal's stream gets each line's priority in front). A second call in one
// process is fatal, with "Unable to install global subscriber".
void init_logging();

// Logged for each hang-up request (SIGHUP), which the service survives.
inline constexpr std::string_view kHangupMessage =
    "SIGHUP received and ignored: the configuration is read only at start; restart the agent to "
    "apply changes";

// The start-up shared by the console run and the service: logging, run_agent to its end, then
// the completion step (see service::CompletionStep).
Result<void> bootstrap_agent(std::optional<StopReceiver> stop,
                             const service::CompletionStep& completion = {});

}  // namespace agent
