#include "platform/files.h"

#include <windows.h>
#include <sddl.h>

#include <filesystem>

#include "platform/system.h"
#include "platform/windows/win32.h"

namespace agent::platform {
namespace {

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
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
  ScopedHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security->attributes(),
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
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
  ScopedHandle out(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, security->attributes(),
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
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
