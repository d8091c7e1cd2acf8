#pragma once

// The agent's own configuration store (Windows: the registry key HKLM\SOFTWARE\Halvix\Agent),
// where the installer leaves its properties. Linux has none. Every failure here is an Error
// whose one message is the OS error text.
// One concern of the interface between the agent and its operating system (platform.h); the
// build picks the implementation, the same-stem file in posix/ or windows/.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace agent::platform {

// One text value of the agent's own configuration store (Windows: the registry key
// HKLM\SOFTWARE\Halvix\Agent\`key`), where the installer leaves its properties; nothing
// when it is absent. Linux has no such store: always nothing.
Result<std::optional<std::string>> read_agent_value(const std::string& key,
                                                    const std::string& value);
// Writing first makes HKLM\SOFTWARE\Halvix\Agent readable by SYSTEM and the Administrators
// alone, its later subkeys included: what is kept there may hold a password.
Result<void> write_agent_value(const std::string& key, const std::string& value,
                               std::string_view text);
// Removes the value; one that is not there is success.
Result<void> delete_agent_value(const std::string& key, const std::string& value);

}  // namespace agent::platform
