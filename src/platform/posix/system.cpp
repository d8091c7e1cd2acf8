/*
 * Answers with fixed Linux paths and thin wrappers over libc calls; random_bytes returns its
 * failure, worded by os_error_text, while host_name falls back to a fixed word.
 */
#include "platform/system.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace agent::platform {

std::string_view platform_name() { return "linux"; }

std::vector<std::string> config_candidates() { return {"/etc/halvix/agent.conf", "./agent.conf"}; }

std::string configure_target() { return "/etc/halvix/agent.conf"; }

std::string agent_id_path() { return "/var/lib/halvix/agent-id"; }

std::string agent_id_dir() { return "/var/lib/halvix"; }

std::string host_name() {
  char buffer[256];
  if (::gethostname(buffer, sizeof buffer) != 0) return "unknown";
  // A name cut to fit may come back without a terminator, and the conversion to a string needs
  // one.
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

Result<void> random_bytes(std::span<uint8_t> out) {
  size_t filled = 0;
  // getrandom may give fewer bytes than asked: with 300 wanted and 256 given, the next pass asks
  // for 44 at offset 256.
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("the OS random source failed").because(os_error_text(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return {};
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

int64_t utc_now_nanos() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace agent::platform
