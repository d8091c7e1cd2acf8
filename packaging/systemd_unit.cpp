// Prints the systemd unit that the Debian package ships: the unit `service install` writes,
// for the executable the package installs (or the one named on the command line) and run as the
// package's system user, so the packaged unit and the command can never disagree otherwise.
// Usage: halvix-systemd-unit [EXECUTABLE]

#include <cstdio>
#include <string>

#include "platform/posix/systemd_unit.h"
#include "windows_service/service.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("usage: halvix-systemd-unit [EXECUTABLE]\n", stderr);
    return 2;
  }
  const std::string executable = argc == 2 ? argv[1] : "/usr/sbin/halvix-agent";
  // The package makes its system user before the unit first starts.
  const std::string text = agent::platform::systemd_unit(
      agent::service::service_definition(executable), agent::platform::kServiceUser);
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
