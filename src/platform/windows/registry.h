#pragma once

// The registry as the service's settings, the event log's registration and the agent's own key
// use it: keys under HKLM and their values. Never included outside this folder.

#include <windows.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/service_settings.h"
#include "platform/windows/win32.h"

namespace agent::platform {

// The key `key` under HKLM opened for `access`; with `create`, made first (its missing parents
// too) when it is not there.
inline Result<Key> open_key(const std::wstring& key, REGSAM access, bool create) {
  HKEY raw = nullptr;
  const LSTATUS status = create ? ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr,
                                                    REG_OPTION_NON_VOLATILE, access, nullptr, &raw,
                                                    nullptr)
                                : ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, access, &raw);
  if (status != ERROR_SUCCESS) return windows_error(status);
  return Key(raw);
}

// Sets the value `name` of `key` to `text` as the registry keeps a text of `type` (REG_SZ,
// REG_EXPAND_SZ): UTF-16 with its terminating zero.
inline Result<void> set_text_value(HKEY key, const std::wstring& name, std::string_view text,
                                   DWORD type) {
  const std::wstring wide = widen(text);
  const LSTATUS status = ::RegSetValueExW(key, name.c_str(), 0, type,
                                          reinterpret_cast<const BYTE*>(wide.c_str()),
                                          static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return windows_error(status);
  return {};
}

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
  Result<Key> handle = open_key(key, WRITE_DAC, create);
  if (!handle.ok()) return std::move(handle).error();
  const LSTATUS status =
      ::RegSetKeySecurity(handle->get(), DACL_SECURITY_INFORMATION, descriptor.get());
  if (status != ERROR_SUCCESS) return windows_error(status);
  return {};
}

}  // namespace agent::platform
