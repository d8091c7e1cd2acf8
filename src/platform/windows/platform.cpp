#include "platform/platform.h"

#include <windows.h>
#include <malloc.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/log.h"
#include "platform/windows/win32.h"

namespace agent::platform {
namespace {

// Loops because one WriteFile call takes a 32-bit length and may report fewer bytes written than
// asked. Empty input succeeds without a call.
Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // Pieces of at most 256 MiB: 600 MiB goes out as 256, 256 and 88.
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

// What a new file is created with: nothing (the folder's inherited permissions), or a protected
// DACL that grants only SYSTEM and the Administrators group, with nothing inherited from the
// folder. Given to CreateFileW, so the file never exists with other permissions.
class CreationSecurity {
 public:
  // Null makes CreateFileW apply the default permissions. Otherwise the pointer leads into this
  // object, which must stay alive until the call returns.
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  friend Result<CreationSecurity> creation_security(bool private_to_admins);
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  LocalMemory<void> descriptor_;
};

Result<CreationSecurity> creation_security(bool private_to_admins) {
  CreationSecurity security;
  if (!private_to_admins) return security;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)",
                                                              SDDL_REVISION_1, &sd, nullptr)) {
    return last_error();
  }
  security.descriptor_.reset(sd);
  security.attributes_.lpSecurityDescriptor = sd;
  return security;
}

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

std::vector<std::string> command_line(int, char**) {
  int count = 0;
  LocalMemory<LPWSTR> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(argv.get()[i]));
  return args;
}

std::string_view platform_name() { return "windows"; }

std::vector<std::string> config_candidates() {
  return {"C:\\Program Files\\Halvix\\Agent\\agent.conf", "./agent.conf"};
}

std::string configure_target() { return "C:\\Program Files\\Halvix\\Agent\\agent.conf"; }

std::string agent_id_path() { return "C:\\ProgramData\\Halvix\\agent-id"; }

std::string agent_id_dir() { return "C:\\ProgramData\\Halvix"; }

// Asks the C runtime to return unused heap memory to the system.
void release_free_memory() { _heapmin(); }

// The heap maps blocks from about 512 KiB on by themselves (and unmaps them when freed).
size_t largest_text_block() { return size_t{256} << 10; }

size_t inline_copy_limit() { return 512; }

std::shared_ptr<char> allocate_bulk(size_t size) {
  // Committed pages are zero-filled when first touched.
  void* block = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) return nullptr;
  return std::shared_ptr<char>(static_cast<char*>(block),
                               [](char* at) { ::VirtualFree(at, 0, MEM_RELEASE); });
}

// Asks twice: the first call only yields the size, terminating zero included, and the second
// yields the length without it. For "host-01" that is 8, then 7, which is why the buffer is
// trimmed at the end.
std::string host_name() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring buffer(size, L'\0');
  if (size == 0 || !::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size)) {
    return "unknown";
  }
  buffer.resize(size);
  return narrow(buffer);
}

// Tells an unset variable (no value) from one set to an empty string, and retries with a larger
// buffer until the value fits.
std::optional<std::string> env(const std::string& name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    // Zero is returned for an empty value as well as for a missing one. The last error was cleared
    // before the call, so a leftover code cannot make an empty variable look missing.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the terminating zero, so it is always below the buffer size. A value
    // of 100 units first returns 101, then 100 once the buffer holds 101.
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n is the size needed, terminating zero included
  }
}

// True for folders as well as files; false also when the attributes cannot be read.
bool path_exists(const std::string& path) {
  return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string> read_file(const std::string& path, size_t max_bytes) {
  ScopedHandle file(::CreateFileW(widen(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return last_error();
  // A path can name a device or a pipe (a console, a serial port): none of them is a file.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Error(std::string(kNotRegularFile));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return last_error();
  if (static_cast<uint64_t>(size.QuadPart) > max_bytes) return Error(too_large_text(max_bytes));
  // The size is only a hint (the file may grow): the read itself stops one byte past the limit.
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    const size_t room = max_bytes + 1 - bytes.size();
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(room < sizeof buffer ? room : sizeof buffer);
    if (!::ReadFile(file.get(), buffer, chunk, &n, nullptr)) return last_error();
    if (n == 0) break;
    bytes.append(buffer, n);
    if (bytes.size() > max_bytes) return Error(too_large_text(max_bytes));
  }
  return bytes;
}

Result<void> create_directories(const std::string& dir) {
  const std::filesystem::path path(widen(dir));
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return windows_error(ERROR_ALREADY_EXISTS);
  }
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path && parent != path.root_path()) {
    Result<void> made = create_directories(narrow(parent.native()));
    if (!made.ok()) return made;
  }
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  const DWORD code = ::GetLastError();
  const DWORD now = ::GetFileAttributesW(path.c_str());
  if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
      (now & FILE_ATTRIBUTE_DIRECTORY)) {
    return {};  // made by someone else meanwhile
  }
  return windows_error(code);
}

Result<void> replace_file(const std::string& path, std::string_view bytes, bool private_to_admins) {
  uint8_t suffix[8];
  Result<void> random = random_bytes(suffix);
  if (!random.ok()) return random;
  const std::wstring target = widen(path);
  const std::wstring temp = widen(path + ".tmp-" + hex(suffix));

  // The rename keeps the descriptor, so the file is never readable by others, not even briefly.
  Result<CreationSecurity> security = creation_security(private_to_admins);
  if (!security.ok()) return std::move(security).error();
  ScopedHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security->attributes(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return last_error();
  auto fail = [&](Error error) -> Result<void> {
    file.reset();
    ::DeleteFileW(temp.c_str());
    return error;
  };
  Result<void> written = write_all(file.get(), bytes);
  if (!written.ok()) return fail(std::move(written).error());
  if (!::FlushFileBuffers(file.get())) return fail(last_error());
  file.reset();
  if (!::MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_error());
  }
  return {};
}

// With no algorithm handle, BCryptGenRandom needs the flag that selects the system's preferred
// generator.
Result<void> random_bytes(std::span<uint8_t> out) {
  const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Negative NTSTATUS values are failures. They are not last-error codes, so the number is shown
  // in hexadecimal instead of going through os_error_text.
  if (status < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    return Error("the OS random source failed").because(std::string("NTSTATUS ") + code);
  }
  return {};
}

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0,
                                   reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  LocalMemory<wchar_t> owned(buffer);
  std::string text = n == 0 ? "Unknown error" : narrow(std::wstring_view(buffer, n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text + " (os error " + std::to_string(code) + ")";
}

int64_t utc_now_nanos() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  const uint64_t ticks = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;  // 1601-01-01 to 1970-01-01
  // A tick is 100 ns: 10,000,000 ticks after the epoch give 1,000,000,000. The cast to signed
  // comes before the multiplication, so a clock set before 1970 gives a negative time.
  return static_cast<int64_t>(ticks - kUnixEpochTicks) * 100;
}

void prepare_process() {
  // The C runtime's text mode would turn every line feed into CR LF. A stream the process was
  // started without (a service has none) is left alone: the runtime refuses to change it.
  const auto binary = [](DWORD handle, std::FILE* stream) {
    const HANDLE standard = ::GetStdHandle(handle);
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE) return;
    _setmode(_fileno(stream), _O_BINARY);
  };
  binary(STD_OUTPUT_HANDLE, stdout);
  binary(STD_ERROR_HANDLE, stderr);
}

// The callback is dropped and never called on Windows.
void watch_hangup(std::function<void()>) {}

bool stdout_is_journal() { return false; }

// ExitProcess does not go through the C runtime's exit, so the log and both streams are flushed by
// hand first.
void exit_process(int status) {
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::ExitProcess(static_cast<UINT>(status));
}

Result<std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return last_error();
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n is a
    // complete path. The buffer doubles from 260 to 520 and so on.
    if (n < buffer.size()) {
      buffer.resize(n);
      return narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<uint64_t> copy_file_with_progress(const std::string& from, const std::string& to,
                                         bool private_to_admins) {
  // Not CopyFileExW: the copy it makes takes the folder's permissions, and under Program Files
  // those let every local user read the secrets the file will hold.
  ScopedHandle in(::CreateFileW(widen(from).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (in.get() == INVALID_HANDLE_VALUE) return last_error();
  Result<CreationSecurity> security = creation_security(private_to_admins);
  if (!security.ok()) return std::move(security).error();
  const std::wstring target = widen(to);
  ScopedHandle out(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, security->attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (out.get() == INVALID_HANDLE_VALUE) return last_error();
  auto fail = [&](Error error) -> Result<uint64_t> {
    out.reset();
    ::DeleteFileW(target.c_str());
    return error;
  };
  uint64_t copied = 0;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in.get(), buffer, sizeof buffer, &n, nullptr)) return fail(last_error());
    if (n == 0) break;
    Result<void> written = write_all(out.get(), std::string_view(buffer, n));
    if (!written.ok()) return fail(std::move(written).error());
    copied += n;
  }
  if (!::FlushFileBuffers(out.get())) return fail(last_error());
  return copied;
}

}  // namespace agent::platform
