#pragma once

// What the machine is and where the agent keeps its files on it, and the system's clock,
// random source and error texts.
// One concern of the interface between the agent and its operating system (platform.h); the
// build picks the implementation, the same-stem file in posix/ or windows/.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace agent::platform {

// "linux" or "windows", as the heartbeat reports it.
std::string_view platform_name();

// The configuration search list, in order.
std::vector<std::string> config_candidates();
// Where `configure` writes the starting configuration.
std::string configure_target();
// The agent-id file and the directory that holds it.
std::string agent_id_path();
std::string agent_id_dir();

// The machine's host name; "unknown" when the OS cannot tell.
std::string host_name();

// Fills `out` from the OS's cryptographic random source.
Result<void> random_bytes(std::span<uint8_t> out);

// The OS's message for an error code followed by " (os error N)".
std::string os_error_text(int code);

// Nanoseconds since the Unix epoch on the wall clock, UTC, at the OS's best resolution.
int64_t utc_now_nanos();

}  // namespace agent::platform
