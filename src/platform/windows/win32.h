#pragma once

// Helpers shared by the Windows implementation files; never included outside this folder: text
// between UTF-8 and the wide form the Windows calls take, the errors they report, and one owner
// for each kind of handle they hand out.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"
#include "core/result.h"
#include "platform/system.h"
#include "platform/utf16.h"

namespace agent::platform {

inline std::wstring widen(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The failure that a Windows call reported by its code (GetLastError's, or the LSTATUS that a
// registry call returns).
inline Error windows_error(DWORD code) { return Error(os_error_text(static_cast<int>(code))); }

// The failure of the Windows call that has just failed.
inline Error last_error() { return windows_error(::GetLastError()); }

// A kernel object's handle (a file's), closed when its owner goes; INVALID_HANDLE_VALUE, which
// some calls return for none, is never closed.
struct HandleClose {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) ::CloseHandle(handle);
  }
};
using ScopedHandle = std::unique_ptr<void, HandleClose>;

// A handle of the Service Control Manager or of one of its services.
struct ServiceHandleClose {
  void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleClose>;

// The service `name`, opened for `access` through a connection to the service manager that
// closes again at once (a service handle outlives the manager's).
inline Result<ServiceHandle> open_service(const std::string& name, DWORD access) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return last_error();
  ServiceHandle service(::OpenServiceW(manager.get(), widen(name).c_str(), access));
  if (!service) return last_error();
  return service;
}

// An open registry key.
struct KeyClose {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

// Memory that a Windows call allocated for its caller with LocalAlloc (a message text, a
// security descriptor, an argument list).
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

}  // namespace agent::platform
