#pragma once

// The registry as the service's settings and the agent's own key use it; never included outside
// this folder.

#include <windows.h>
#include <sddl.h>

#include <optional>
#include <string>

#include "core/result.h"
#include "platform/service_settings.h"
#include "platform/windows/win32.h"

namespace agent::platform {

// The value's bytes, or nothing when it does not exist.
inline Result<std::optional<std::wstring>> read_value(const std::wstring& key, const wchar_t* value,
                                                      DWORD types) {
  DWORD size = 0;
  LSTATUS status =
      ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, types, nullptr, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
  if (status != ERROR_SUCCESS) return windows_error(status);
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  status =
      ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, types, nullptr, data.data(), &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
  if (status != ERROR_SUCCESS) return windows_error(status);
  data.resize(size / sizeof(wchar_t));
  return std::optional<std::wstring>(std::move(data));
}

// Gives `key` (under HKLM) kPrivateKeySecurity, creating it when `create` is set.
inline Result<void> make_key_private(const std::wstring& key, bool create) {
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          widen(kPrivateKeySecurity).c_str(), SDDL_REVISION_1, &raw_descriptor, nullptr)) {
    return last_error();
  }
  LocalMemory<void> descriptor(raw_descriptor);
  HKEY raw = nullptr;
  LSTATUS status = create ? ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr,
                                              REG_OPTION_NON_VOLATILE, WRITE_DAC, nullptr, &raw,
                                              nullptr)
                          : ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, WRITE_DAC, &raw);
  if (status != ERROR_SUCCESS) return windows_error(status);
  Key handle(raw);
  status = ::RegSetKeySecurity(handle.get(), DACL_SECURITY_INFORMATION, descriptor.get());
  if (status != ERROR_SUCCESS) return windows_error(status);
  return {};
}

}  // namespace agent::platform
