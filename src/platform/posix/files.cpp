#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/posix/fd.h"

namespace agent::platform {
namespace {

using posix::Fd;
using posix::os_error;
using posix::write_all;

}  // namespace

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

Result<uint64_t> copy_file_with_progress(const std::string& from, const std::string& to,
                                         bool private_to_admins) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return os_error(errno);
  struct stat info;
  if (::fstat(in.get(), &info) != 0) return os_error(errno);
  const mode_t mode = private_to_admins ? 0600 : (info.st_mode & 0777);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (out.get() < 0) return os_error(errno);
  auto fail = [&](Error error) -> Result<uint64_t> {
    ::unlink(to.c_str());
    return error;
  };
  // Exactly the mode asked for, whatever the umask took away.
  if (::fchmod(out.get(), mode) != 0) return fail(os_error(errno));
  uint64_t copied = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    Result<void> written = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n)));
    if (!written.ok()) return fail(std::move(written).error());
    copied += static_cast<uint64_t>(n);
  }
  if (::fsync(out.get()) != 0) return fail(os_error(errno));
  return copied;
}

}  // namespace agent::platform
