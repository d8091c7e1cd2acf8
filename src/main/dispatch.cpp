#include "main/dispatch.h"

#include <cstdio>

namespace agent {

Result<void> dispatch(const std::vector<std::string>& args, const Modes& modes) {
  if (args.size() >= 2 && args[1] == "configure") {
    return modes.configure(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (args.size() >= 3 && args[1] == "service") {
    const std::string& word = args[2];
    if (word == "install") return modes.install_service();
    if (word == "uninstall") return modes.uninstall_service();
    if (word == "run") return modes.run_service_dispatcher();
    if (word == "install-config" && modes.install_config) {
      return modes.install_config(std::vector<std::string>(args.begin() + 3, args.end()));
    }
    if (word == "keep-settings" && modes.keep_settings) return modes.keep_settings();
  }
  return modes.console_run();
}

int exit_status(const Result<void>& outcome) {
  if (outcome.ok()) return 0;
  const std::string report = outcome.error().report();
  // Flushes stdout first so that earlier output comes before the error report.
  std::fflush(stdout);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace agent
