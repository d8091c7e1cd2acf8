/*
 * Reads facts about the running process from the system and sets up its standard descriptors,
 * hangup handling and exit. prepare_process belongs before other files are opened, so that none of
 * them lands on descriptors 0 to 2. watch_hangup needs SIGHUP blocked in every thread, as
 * run_service_dispatcher arranges before it starts the service thread.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "platform/posix/fd.h"

namespace agent::platform {
namespace {

using posix::os_error;

}  // namespace

std::vector<std::string> command_line(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool stdout_is_journal() {
  const std::optional<std::string> stream = env("JOURNAL_STREAM");
  if (!stream) return false;
  struct stat info;
  if (::fstat(STDOUT_FILENO, &info) != 0) return false;
  // The variable is inherited, so only a matching device and inode show that stdout itself is
  // still the journal's stream.
  return *stream == std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open returns the lowest free descriptor, so it usually lands on fd itself and must stay
    // open.
    if (null < 0 || null == fd) continue;
    ::dup2(null, fd);
    ::close(null);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

void watch_hangup(std::function<void()> action) {
  std::thread([action = std::move(action)] {
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    for (;;) {
      int signal = 0;
      // Runs on this ordinary thread, not in a signal handler, so the action may lock and
      // allocate.
      if (::sigwait(&hangup, &signal) == 0) action();
    }
  }).detach();
}

void exit_process(int status) {
  // Flushed by hand because _Exit skips static destructors and atexit handlers.
  log::flush();
  std::fflush(stderr);
  std::_Exit(status);
}

Result<std::string> executable_path() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return os_error(errno);
  // readlink adds no terminator; its count trims the zero padding.
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace agent::platform
