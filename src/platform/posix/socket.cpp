/*
 * Each call narrows the portable handle to the int descriptor POSIX takes and drops the system
 * call's result, so a caller learns of no failure.
 */
#include "platform/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace agent::platform {

void set_keepalive_probes(std::intptr_t socket, int probes) {
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void shutdown_socket(std::intptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void close_socket(std::intptr_t socket) { ::close(static_cast<int>(socket)); }

}  // namespace agent::platform
