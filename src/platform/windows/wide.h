#pragma once

// Helpers shared by the Windows implementation files; never included outside this folder.

#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/platform.h"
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

// The failure of the Windows call that has just failed.
inline Error last_error() { return Error(os_error_text(static_cast<int>(::GetLastError()))); }

}  // namespace agent::platform
