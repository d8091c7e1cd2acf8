#pragma once

// The one interface between the agent and its operating system. Standard headers only; the
// implementation is chosen by the build (posix/ or windows/), never by #ifdef at call sites.
// Paths are UTF-8 text everywhere outside this interface.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace agent::platform {

// The process arguments as UTF-8 text; element 0 is the program. On Windows they are split from
// the process's command line by the Windows rules, whatever the C runtime made of them.
std::vector<std::string> command_line(int argc, char** argv);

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

// The value of an environment variable, or nothing when it is not set (an empty value is set).
std::optional<std::string> env(const std::string& name);

// True when something exists at `path` (its attributes can be read, links followed); a
// directory counts.
bool path_exists(const std::string& path);

// The whole file as bytes. A directory at the path, or any other failure, is an Error whose
// one message is the OS error text (see os_error_text).
Result<std::string> read_file(const std::string& path);

// Creates `dir` and its missing parents; an existing directory is success.
Result<void> create_directories(const std::string& dir);

// Replaces `path` with exactly `bytes`: written to a temporary file in the same directory,
// flushed to disk, then renamed over the target, so readers see the old or the new content,
// never a part. `private_to_admins` restricts the new file to the administrators (mode 0600).
Result<void> replace_file(const std::string& path, std::string_view bytes,
                          bool private_to_admins = false);

// Fills `out` from the OS's cryptographic random source.
Result<void> random_bytes(std::span<uint8_t> out);

// The OS's message for an error code followed by " (os error N)".
std::string os_error_text(int code);

// Limits TCP keep-alive to `probes` unanswered probes on a connected socket. Best effort: a
// system without the setting keeps its own count.
void set_keepalive_probes(std::intptr_t socket, int probes);

// Nanoseconds since the Unix epoch on the wall clock, UTC, at the OS's best resolution.
int64_t utc_now_nanos();

// Ends the process at once with `status`, after standard output has been flushed. No
// destructors run.
[[noreturn]] void exit_process(int status);

}  // namespace agent::platform
