#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// Windows 10 1703 and later know the probe count; older systems refuse it and keep their own.
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

namespace agent::platform {

void set_keepalive_probes(std::intptr_t socket, int probes) {
  const DWORD value = static_cast<DWORD>(probes);
  ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_KEEPCNT,
               reinterpret_cast<const char*>(&value), sizeof value);
}

void shutdown_socket(std::intptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void close_socket(std::intptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }

}  // namespace agent::platform
