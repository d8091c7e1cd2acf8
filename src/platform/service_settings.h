#pragma once

// The registered service's settings beyond its registration, and its start. Every failure here
// is an Error whose one message is the OS error text.
// One concern of the interface between the agent and its operating system (platform.h); the
// build picks the implementation, the same-stem file in posix/ or windows/.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace agent::platform {

// What an administrator may set on the service beyond its registration: the variables of its
// process (Windows: the service key's Environment value, the way to give a service under the
// system account its proxy), its recovery actions after a failure and how it starts. Linux keeps
// them in the unit, its environment file and systemctl's enabling: nothing is read or written
// there.
struct RecoveryAction {
  uint32_t type = 0;  // SC_ACTION_NONE 0, _RESTART 1, _REBOOT 2, _RUN_COMMAND 3
  uint32_t delay_ms = 0;
};
struct ServiceSettings {
  std::vector<std::string> environment;  // "NAME=value" entries, in order
  uint32_t reset_period_seconds = 0;     // failures counted afresh after this long
  std::string reboot_message;
  std::string command;
  std::vector<RecoveryAction> actions;  // for the first, second, ... failure; the last repeats
  bool actions_on_non_crash_failures = false;  // a stop with an exit code counts as a failure
  // How it starts: SERVICE_AUTO_START 2 (with delayed_auto_start, once the other automatic
  // services have started), SERVICE_DEMAND_START 3, SERVICE_DISABLED 4. 0 on writing leaves the
  // registration's start type as it is.
  uint32_t start_type = 0;
  bool delayed_auto_start = false;
  // Only read, never written: whether the service was running (or on its way to it) when its
  // settings were read; nothing where that is not known.
  std::optional<bool> running;
};

// The settings of the registered service `name`.
Result<ServiceSettings> read_service_settings(const std::string& name);
// Replaces the settings of the registered service `name` with `settings`. False when the
// service manager keeps no recovery actions (Wine's answers ERROR_INVALID_LEVEL): only the
// environment was written. On reading, such a manager reports no actions.
// Before an environment is written the service's key gets kPrivateKeySecurity: the variables
// may hold a proxy's password, and the Services key lets every local user read its subkeys.
// The Service Control Manager, which reads the value for the service, runs as SYSTEM; it answers
// everyone's queries of the service (sc qc, the Services console) from its own records.
Result<bool> write_service_settings(const std::string& name, const ServiceSettings& settings);
// Starts the registered service `name`; one that runs already is success. Linux: the package's
// scripts and systemd start the service, and this is never called there.
Result<void> start_service(const std::string& name);

// The access list (SDDL) of a registry key that holds secrets: full access for SYSTEM and the
// Administrators, passed on to its subkeys, and protected, so nothing is inherited from the
// parent (no read access for Users).
inline constexpr std::string_view kPrivateKeySecurity = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

}  // namespace agent::platform
