#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "windows_service/service.h"

namespace agent {

struct ConfigureOptions {
  std::string name;
  std::string tenant_id;
  bool snipeit = false;
  bool proxmox = false;
  bool vmware = false;
};

// One pass, left to right: a flag's value is always the very next argument, whatever it looks
// like; a flag with no argument after it changes nothing; every other word is skipped. A
// collector is on only when its value is exactly "1".
ConfigureOptions parse_configure_options(const std::vector<std::string>& args);

// The agent reads its configuration as UTF-8 text and TOML cannot hold a NUL: a name or tenant id
// that is not valid UTF-8, or holds a NUL, is refused, naming its flag and not its bytes.
Result<void> check_configure_values(const ConfigureOptions& options);

// `text` as a TOML basic string, quotes included: backslash, quote and control characters are
// escaped, so any value reads back as itself and can never end the string early.
std::string toml_basic_string(std::string_view text);

// The starting configuration: [agent] and [api], then the enabled collectors' example sections in
// the fixed order Snipe-IT, Proxmox VE, vCenter. Every line ends with a line feed.
std::string starting_config_text(const ConfigureOptions& options);

// The starting configuration that `args` (configure's) describe, or nothing when they set no
// option at all: every value empty and no collector on, as an installer passes properties that
// were not given.
std::optional<std::string> starting_config_if_any(const std::vector<std::string>& args);
std::optional<std::string> starting_config_if_any(const ConfigureOptions& options);

// `service install-config` with configure's flags, or with "--installer-properties" the
// properties the Windows installer left in the registry (see service::InstallerProperties),
// and the previous service's start type and delayed flag that it found, as
// "--previous-start=#N" and "--previous-delayed=#N" (raw registry searches, empty where
// nothing was found): a name or tenant id that check_configure_values refuses, or a tenant id
// that is not a UUID, is refused before anything is written.
Result<void> install_config_from(const service::ServicePlatform& os,
                                 const std::vector<std::string>& flags);

// The `configure` command: writes the starting configuration to `target` (creating its folder),
// readable by administrators only, and prints "Config written to {target}". Values that
// check_configure_values refuses are refused before anything is made; any other failure is the
// OS error; an existing file is replaced whole or not at all.
Result<void> write_starting_config(const std::vector<std::string>& args, const std::string& target);
Result<void> write_starting_config(const std::vector<std::string>& args);

}  // namespace agent
