// The agent's own registry key, where the installer leaves its properties.

#include "platform/agent_values.h"

#include <windows.h>

#include "platform/windows/registry.h"
#include "platform/windows/win32.h"

namespace agent::platform {
namespace {

std::wstring agent_key(const std::string& key) {
  return L"SOFTWARE\\Halvix\\Agent" + (key.empty() ? std::wstring() : L"\\" + widen(key));
}

}  // namespace

Result<std::optional<std::string>> read_agent_value(const std::string& key,
                                                    const std::string& value) {
  Result<std::optional<std::wstring>> text =
      read_value(agent_key(key), widen(value).c_str(), RRF_RT_REG_SZ);
  if (!text.ok()) return std::move(text).error();
  if (!text.value()) return std::optional<std::string>();
  std::wstring wide = std::move(*text.value());
  while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
  return std::optional<std::string>(narrow(wide));
}

Result<void> write_agent_value(const std::string& key, const std::string& value,
                               std::string_view text) {
  // What the agent keeps in its key (the service's environment, a proxy's password with it) and
  // what the installer leaves in its subkeys is for SYSTEM and the Administrators alone: under
  // SOFTWARE's own permissions every local user could read it.
  Result<void> made_private = make_key_private(agent_key(""), /*create=*/true);
  if (!made_private.ok()) return made_private;
  Result<Key> handle = open_key(agent_key(key), KEY_SET_VALUE, /*create=*/true);
  if (!handle.ok()) return std::move(handle).error();
  return set_text_value(handle->get(), widen(value), text, REG_SZ);
}

Result<void> delete_agent_value(const std::string& key, const std::string& value) {
  const LSTATUS status =
      ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, agent_key(key).c_str(), widen(value).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return windows_error(status);
  return {};
}

}  // namespace agent::platform
