// Prints the example configuration shipped beside the agent in its packages: the starting
// configuration that `configure` writes with all three collector sections, so the shipped file
// and the command can never disagree about the keys the loader reads.

#include <cstdio>

#include "main/configure.h"

int main() {
  agent::ConfigureOptions options;
  options.snipeit = true;
  options.proxmox = true;
  options.vmware = true;
  const std::string text = agent::starting_config_text(options);
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
