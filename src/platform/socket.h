#pragma once

// What the HTTP client asks of a connected socket beyond what libcurl does.
// One concern of the interface between the agent and its operating system (platform.h); the
// build picks the implementation, the same-stem file in posix/ or windows/.

#include <cstdint>

namespace agent::platform {

// Limits TCP keep-alive to `probes` unanswered probes on a connected socket. Best effort: a
// system without the setting keeps its own count.
void set_keepalive_probes(std::intptr_t socket, int probes);

// Ends a connected socket's connection in both directions (the peer sees it closed) and leaves
// the descriptor to its owner, which finds the connection dead the next time it looks.
void shutdown_socket(std::intptr_t socket);
// Releases a socket's descriptor.
void close_socket(std::intptr_t socket);

}  // namespace agent::platform
