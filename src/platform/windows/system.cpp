#include "platform/system.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "platform/windows/win32.h"

namespace agent::platform {

std::string_view platform_name() { return "windows"; }

std::vector<std::string> config_candidates() {
  return {"C:\\Program Files\\Halvix\\Agent\\agent.conf", "./agent.conf"};
}

std::string configure_target() { return "C:\\Program Files\\Halvix\\Agent\\agent.conf"; }

std::string agent_id_path() { return "C:\\ProgramData\\Halvix\\agent-id"; }

std::string agent_id_dir() { return "C:\\ProgramData\\Halvix"; }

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

Result<void> random_bytes(std::span<uint8_t> out) {
  const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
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
  return static_cast<int64_t>(ticks - kUnixEpochTicks) * 100;
}

}  // namespace agent::platform
