// Prints the example configuration shipped beside the agent in its packages: the starting
// configuration that `configure` writes with all three collector sections, so the shipped file
// and the command can never disagree about the keys the loader reads, followed by the optional
// keys, commented out, with their defaults and ranges.

#include <cstdio>

#include <string>

#include "config/config.h"
#include "main/configure.h"

int main() {
  agent::ConfigureOptions options;
  options.snipeit = true;
  options.proxmox = true;
  options.vmware = true;
  const std::string text =
      agent::starting_config_text(options) +
      "\n"
      "# Optional keys, shown with their defaults. Uncomment to change them.\n"
      "#\n"
      "# [schedule]\n"
      "# heartbeat_interval_seconds = 60      # 1 to " +
      std::to_string(agent::config::kMaxIntervalSeconds) +
      "\n"
      "# collection_interval_seconds = 3600   # 1 to " +
      std::to_string(agent::config::kMaxIntervalSeconds) +
      "\n"
      "#\n"
      "# In each collector section, the name its records carry in the batch:\n"
      "# instance = \"default\"\n"
      "#\n"
      "# Proxies come from the environment, not from this file: HTTPS_PROXY, HTTP_PROXY,\n"
      "# ALL_PROXY and NO_PROXY (upper case first, then lower case).\n"
      "# Windows: give them to the installer as the properties HTTPS_PROXY, HTTP_PROXY and NO_PROXY\n"
      "# (msiexec /i ... HTTPS_PROXY=http://proxy:3128), or set them in the service's Environment\n"
      "# value (HKLM\\SYSTEM\\CurrentControlSet\\Services\\halvix-agent), then restart the service.\n"
      "# Linux: set them in /etc/default/halvix-agent, then systemctl restart halvix-agent.\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
