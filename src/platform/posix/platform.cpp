#include "platform/platform.h"
#include "platform/posix/fd.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/log.h"

namespace agent::platform {
namespace {

using posix::Fd;
using posix::os_error;
using posix::write_all;

}  // namespace

std::vector<std::string> command_line(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string_view platform_name() { return "linux"; }

std::vector<std::string> config_candidates() { return {"/etc/halvix/agent.conf", "./agent.conf"}; }

std::string configure_target() { return "/etc/halvix/agent.conf"; }

std::string agent_id_path() { return "/var/lib/halvix/agent-id"; }

std::string agent_id_dir() { return "/var/lib/halvix"; }

void release_free_memory() { malloc_trim(0); }

size_t largest_text_block() { return 2 * kBulkUnit; }

size_t inline_copy_limit() { return 0; }

std::shared_ptr<char> allocate_bulk(size_t size) {
  // Populated at once: one call for the whole block instead of a fault for every page.
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  return std::shared_ptr<char>(static_cast<char*>(block), [size](char* at) { ::munmap(at, size); });
}

std::string host_name() {
  char buffer[256];
  if (::gethostname(buffer, sizeof buffer) != 0) return "unknown";
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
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
  return *stream == std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Result<std::string> read_file(const std::string& path, size_t max_bytes) {
  // Classified before opening: opening a FIFO for reading waits for a writer, and a socket
  // cannot be opened at all, which would make a poor message.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return Error(std::string(kNotRegularFile));
  // Something else may have been put at the path meanwhile: O_NONBLOCK keeps even that open
  // from waiting, and the type is checked again on what was opened.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return Error(std::string(kNotRegularFile));
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return Error(too_large_text(max_bytes));
  // The size is only a hint (a file may grow, and some report 0): the read itself stops one
  // byte past the limit.
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const size_t room = max_bytes + 1 - bytes.size();
    const ssize_t n = ::read(fd.get(), buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > max_bytes) return Error(too_large_text(max_bytes));
  }
  return bytes;
}

Result<void> create_directories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return os_error(ec.value());
  // create_directories is silent about a non-directory already at `dir`.
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0) return os_error(errno);
  if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
  return {};
}

namespace {

bool shared_with_folder_group(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  struct stat info;
  return ::stat(dir.empty() ? "." : dir.c_str(), &info) == 0 && (info.st_mode & S_ISGID) != 0;
}

}  // namespace

Result<void> replace_file(const std::string& path, std::string_view bytes, bool private_to_admins) {
  std::string temp = path + ".tmp-XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  auto fail = [&](int code) -> Result<void> {
    ::unlink(temp.c_str());
    return os_error(code);
  };
  // mkostemp creates 0600; everything else is readable like any file the agent writes. A folder
  // with the set-group-ID bit (the package's /etc/halvix, group halvix) gives its group to the
  // new file, which then lets that group read: the service runs as a member of it.
  const mode_t mode = !private_to_admins ? 0644 : shared_with_folder_group(path) ? 0640 : 0600;
  if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  Result<void> written = write_all(fd.get(), bytes);
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  Fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

Result<void> random_bytes(std::span<uint8_t> out) {
  size_t filled = 0;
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

void set_keepalive_probes(std::intptr_t socket, int probes) {
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void shutdown_socket(std::intptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void close_socket(std::intptr_t socket) { ::close(static_cast<int>(socket)); }

int64_t utc_now_nanos() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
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
      if (::sigwait(&hangup, &signal) == 0) action();
    }
  }).detach();
}

void exit_process(int status) {
  log::flush();
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace agent::platform
