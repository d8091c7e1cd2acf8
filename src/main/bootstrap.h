#pragma once

#include <functional>
#include <optional>

#include "core/result.h"
#include "main/schedule.h"

namespace agent {

// Installs the process-wide logger ("NO_COLOR" set non-empty turns colour off). A second call
// in one process is fatal, with "Unable to install global subscriber".
void init_logging();

// The completion step: given run_agent's outcome before the networking runtime is shut down,
// returns the outcome to use from then on.
using CompletionStep = std::function<Result<void>(Result<void>)>;

// The start-up shared by the console run and the service: logging, the process-wide networking
// runtime, run_agent to its end, the completion step, shut-down.
Result<void> bootstrap_agent(std::optional<StopReceiver> stop,
                             const CompletionStep& completion = {});

}  // namespace agent
