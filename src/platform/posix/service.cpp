// The systemd side of the service commands.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/fd.h"
#include "platform/posix/systemd_unit.h"
#include "platform/process.h"
#include "platform/service.h"

namespace agent::platform {
namespace {

using posix::Fd;
using posix::os_error;
using posix::write_all;

constexpr const char* kUnitDir = "/etc/systemd/system";
constexpr const char* kWantsDir = "/etc/systemd/system/multi-user.target.wants";
// Where the Debian package puts its unit.
constexpr const char* kPackagedUnitDir = "/lib/systemd/system";
constexpr uint32_t kStateStopped = 1;
constexpr uint32_t kControlStop = 1;

std::string unit_path(const std::string& name) {
  return std::string(kUnitDir) + "/" + name + ".service";
}
std::string packaged_unit_path(const std::string& name) {
  return std::string(kPackagedUnitDir) + "/" + name + ".service";
}
std::string wants_link(const std::string& name) {
  return std::string(kWantsDir) + "/" + name + ".service";
}

// One datagram to systemd's notification socket, when the service runs under systemd. A path
// that starts with "@" names an abstract socket.
void notify_systemd(std::string_view message) {
  const std::optional<std::string> socket_path = env("NOTIFY_SOCKET");
  if (!socket_path || socket_path->empty()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path->size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socket_path->data(), socket_path->size());
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path->size());
  Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return;
  // Best effort: systemd not listening changes nothing about how the agent runs.
  (void)::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), length);
}

std::mutex g_handler_lock;
ServiceControlHandler g_handler;
// Set by a stopped report that carries an exit code: the service failed.
std::atomic<bool> g_failed = false;

}  // namespace

Result<void> install_service(const ServiceDefinition& service) {
  const std::string path = unit_path(service.name);
  const std::string link = wants_link(service.name);
  const std::string packaged = packaged_unit_path(service.name);
  if (::access(packaged.c_str(), F_OK) == 0) {
    // The package's unit is the one unit: enable it as systemctl would. An existing link (the
    // package enables it on install) or a unit of ours beside it means it is installed already.
    if (::access(path.c_str(), F_OK) == 0) return os_error(EEXIST);
    if (::mkdir(kWantsDir, 0755) != 0 && errno != EEXIST) return os_error(errno);
    if (::symlink(packaged.c_str(), link.c_str()) != 0) return os_error(errno);
    return {};
  }
  const std::string unit = systemd_unit(service);
  // O_EXCL: an existing unit is left exactly as it was.
  {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) return os_error(errno);
    Result<void> written = write_all(fd.get(), unit);
    if (!written.ok() || ::fsync(fd.get()) != 0) {
      const int code = errno;
      ::unlink(path.c_str());
      return written.ok() ? os_error(code) : std::move(written).error();
    }
  }
  if (::mkdir(kWantsDir, 0755) != 0 && errno != EEXIST) return os_error(errno);
  ::unlink(link.c_str());  // a stale link from an earlier unit points nowhere useful
  if (::symlink(path.c_str(), link.c_str()) != 0) return os_error(errno);
  return {};
}

Result<void> uninstall_service(const std::string& name) {
  // Undoes what install did: a unit of ours goes with its link; the package's unit stays and
  // only its enabling link goes.
  const std::string path = unit_path(name);
  if (::access(path.c_str(), F_OK) != 0 && ::access(packaged_unit_path(name).c_str(), F_OK) == 0) {
    if (::unlink(wants_link(name).c_str()) != 0) return os_error(errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0) return os_error(errno);
  if (::unlink(wants_link(name).c_str()) != 0 && errno != ENOENT) return os_error(errno);
  return {};
}

Result<void> run_service_dispatcher(const std::string& /*name*/, ServiceMain service_main) {
  // The signals are blocked before any thread starts, so every thread inherits the mask and
  // only the waiting thread below ever receives them, synchronously: no work in a handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigset_t waited = stop_signals;
  sigaddset(&waited, SIGUSR1);  // "the service has returned", from this function only
  // Blocked too but never waited for here: only watch_hangup's thread takes it.
  sigset_t blocked = waited;
  sigaddset(&blocked, SIGHUP);
  sigset_t previous;
  if (const int code = ::pthread_sigmask(SIG_BLOCK, &blocked, &previous); code != 0) {
    return os_error(code);
  }
  std::atomic<bool> finished = false;
  const pthread_t waiter_thread = ::pthread_self();
  std::thread service([&] {
    service_main({});
    finished = true;
    ::pthread_kill(waiter_thread, SIGUSR1);
  });
  for (;;) {
    int signal = 0;
    if (::sigwait(&waited, &signal) != 0) continue;
    if (finished) break;
    if (signal == SIGUSR1) continue;
    notify_systemd("STOPPING=1");
    ServiceControlHandler handler;
    {
      std::lock_guard<std::mutex> lock(g_handler_lock);
      handler = g_handler;
    }
    if (handler) handler(kControlStop);
  }
  service.join();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The failure is logged already; the exit status is how systemd learns of it, so that
  // Restart=on-failure acts.
  if (g_failed) exit_process(1);
  return {};
}

Result<void> register_service_control_handler(const std::string& /*name*/,
                                              ServiceControlHandler handler) {
  std::lock_guard<std::mutex> lock(g_handler_lock);
  g_handler = std::move(handler);
  return {};
}

Result<void> report_service_status(const ServiceStatus& status) {
  // A running report comes before the configuration is read: systemd hears READY=1 only from
  // report_started.
  if (status.current_state != kStateStopped) return {};
  if (status.win32_exit_code != 0 || status.service_specific_exit_code != 0) g_failed = true;
  notify_systemd("STOPPING=1");
  return {};
}

void report_started() { notify_systemd("READY=1"); }

void report_status(const std::string& text) { notify_systemd("STATUS=" + text); }
}  // namespace agent::platform
