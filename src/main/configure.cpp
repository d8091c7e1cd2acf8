/*
 * Turns command-line words into the text of a first TOML configuration and delivers it.
 * parse_configure_options fills a ConfigureOptions, check_configure_values refuses text that
 * cannot be stored, and starting_config_text renders the rest. The rendering has no way to report
 * an error, so both delivering functions check first. write_starting_config writes the file
 * itself, while install_config_from passes the text to the service installation, or no text when
 * no option was given.
 */
#include "main/configure.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"
#include "platform/files.h"
#include "platform/system.h"

namespace agent {
namespace {

// The vendor's management API; the collector examples name hosts on a reserved domain.
constexpr std::string_view kDefaultEndpoint = "https://api.halvix.example";

// The value goes in as it is, so the caller must already have quoted it.
std::string key_line(std::string_view key, std::string_view quoted_value) {
  return std::string(key) + " = " + std::string(quoted_value) + "\n";
}

// Adds quotes but escapes nothing, which suits the fixed texts below; a value from the user must
// go through toml_basic_string.
std::string plain_value(std::string_view value) { return "\"" + std::string(value) + "\""; }

}  // namespace

Result<void> check_configure_values(const ConfigureOptions& options) {
  const std::pair<std::string_view, const std::string*> values[] = {
      {"--name", &options.name}, {"--tenant-id", &options.tenant_id}};
  for (const auto& [flag, value] : values) {
    // The bytes themselves are left out: they are what cannot be shown.
    if (!text::is_valid_utf8(*value)) {
      return Error("the " + std::string(flag) + " value is not valid UTF-8");
    }
    // Needs a test of its own because NUL is valid UTF-8 and passes the check above. Empty values
    // pass both.
    if (value->find('\0') != std::string::npos) {
      return Error("the " + std::string(flag) + " value holds a NUL character");
    }
  }
  return {};
}

ConfigureOptions parse_configure_options(const std::vector<std::string>& args) {
  ConfigureOptions options;
  // Every known flag takes the next word as its value, the switches too ("--snipeit 1"), so the
  // step varies and is made in the body.
  for (size_t i = 0; i < args.size();) {
    const std::string& word = args[i];
    std::string* text = word == "--name"        ? &options.name
                        : word == "--tenant-id" ? &options.tenant_id
                                                : nullptr;
    bool* flag = word == "--snipeit"   ? &options.snipeit
                 : word == "--proxmox" ? &options.proxmox
                 : word == "--vmware"  ? &options.vmware
                                       : nullptr;
    // An unknown word, or a flag with nothing after it, is passed over alone: "--snipeit 1 --name"
    // turns snipeit on and leaves the name empty.
    if ((text == nullptr && flag == nullptr) || i + 1 >= args.size()) {
      ++i;
      continue;
    }
    const std::string& value = args[i + 1];
    if (text != nullptr) *text = value;
    // Any value but "1" means off, and the last of several settings wins: "--vmware 1 --vmware 0"
    // ends as off.
    if (flag != nullptr) *flag = value == "1";
    i += 2;
  }
  return options;
}

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Plain char may be signed, and then the bytes of non-ASCII UTF-8 would be negative, fall
    // below 0x20 and be escaped one by one. As unsigned, 0xC3 is 195 and is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

std::string starting_config_text(const ConfigureOptions& options) {
  std::string text = "[agent]\n";
  text += key_line("name", toml_basic_string(options.name));
  text += key_line("tenant_id", toml_basic_string(options.tenant_id));
  text += "\n[api]\n";
  text += key_line("endpoint", plain_value(kDefaultEndpoint));
  if (options.snipeit) {
    text += "\n[collectors.snipeit]\n";
    text += key_line("url", plain_value("https://snipeit.corp.example"));
    text += key_line("api_token", plain_value("your-snipeit-api-token"));
  }
  if (options.proxmox) {
    text += "\n[collectors.proxmox]\n";
    text += key_line("url", plain_value("https://proxmox.corp.example:8006"));
    text += key_line("token_id", plain_value("inventory@pam!halvix-agent"));
    text += key_line("token_secret", plain_value("your-proxmox-token-secret"));
  }
  if (options.vmware) {
    text += "\n[collectors.vmware]\n";
    text += key_line("url", plain_value("https://vcenter.corp.example"));
    text += key_line("username", plain_value("readonly@vsphere.local"));
    text += key_line("password", plain_value("your-vcenter-password"));
  }
  return text;
}

std::optional<std::string> starting_config_if_any(const std::vector<std::string>& args) {
  return starting_config_if_any(parse_configure_options(args));
}

std::optional<std::string> starting_config_if_any(const ConfigureOptions& options) {
  // No value at all gives nullopt rather than a file with an empty name; switches given as "0"
  // count as not given.
  if (options.name.empty() && options.tenant_id.empty() && !options.snipeit && !options.proxmox &&
      !options.vmware) {
    return std::nullopt;
  }
  return starting_config_text(options);
}

namespace {

// The number after `prefix` in the word that begins with it: a raw registry search's "#N", as
// the installer formats a DWORD it found; 0 where there is none.
uint32_t registry_number(const std::vector<std::string>& flags, std::string_view prefix) {
  // The first word of the right shape decides. With "--previous-start=", the word
  // "--previous-start=#2" gives 2, while "--previous-start=2" and "--previous-start=#" are passed
  // over; digits that do not parse give 0.
  for (const std::string& flag : flags) {
    if (flag.size() <= prefix.size() + 1 || flag.compare(0, prefix.size(), prefix) != 0 ||
        flag[prefix.size()] != '#') {
      continue;
    }
    return text::parse_decimal<uint32_t>(std::string_view(flag).substr(prefix.size() + 1))
        .value_or(0);
  }
  return 0;
}

}  // namespace

Result<void> install_config_from(const service::ServicePlatform& os,
                                 const std::vector<std::string>& flags) {
  ConfigureOptions options = parse_configure_options(flags);
  service::InstallerProperties properties;
  // With this switch the name and tenant id come from the installer's properties and replace those
  // from the flags, even when empty. The collector switches still come from the flags.
  if (std::find(flags.begin(), flags.end(), "--installer-properties") != flags.end()) {
    Result<service::InstallerProperties> read = service::read_installer_properties(os);
    if (!read.ok()) return std::move(read).error();
    properties = std::move(read).value();
    options.name = properties.name;
    options.tenant_id = properties.tenant_id;
    // Set after the assignment from `read`, which would overwrite them.
    properties.previous_start_type = registry_number(flags, "--previous-start=");
    properties.previous_delayed = registry_number(flags, "--previous-delayed=") != 0;
  }
  // Checked after the replacement, so that the values are covered whichever source they came from.
  Result<void> values = check_configure_values(options);
  if (!values.ok()) return values;
  Result<void> tenant = service::check_tenant_id(options.tenant_id);
  if (!tenant.ok()) return tenant;
  return service::install_config(os, starting_config_if_any(options), properties);
}

Result<void> write_starting_config(const std::vector<std::string>& args,
                                   const std::string& target) {
  const ConfigureOptions options = parse_configure_options(args);
  Result<void> values = check_configure_values(options);
  if (!values.ok()) return values;
  const std::string text = starting_config_text(options);
  const size_t slash = target.find_last_of("/\\");
  // Without a separator the file goes into the current directory, and a separator at position 0
  // means the root, so neither has a directory to create. "etc/agent.toml" creates "etc".
  if (slash != std::string::npos && slash > 0) {
    Result<void> made = platform::create_directories(target.substr(0, slash));
    if (!made.ok()) return made;
  }
  // The file will hold the collectors' secrets once it is filled in.
  Result<void> written = platform::replace_file(target, text, /*private_to_admins=*/true);
  if (!written.ok()) return written;
  std::printf("Config written to %s\n", target.c_str());
  std::fflush(stdout);
  return {};
}

Result<void> write_starting_config(const std::vector<std::string>& args) {
  return write_starting_config(args, platform::configure_target());
}

}  // namespace agent
