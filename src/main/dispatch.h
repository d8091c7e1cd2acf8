#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace agent {

// The modes a command line can select; every one must be set but install_config and
// keep_settings.
struct Modes {
  std::function<Result<void>(const std::vector<std::string>& flags)> configure;
  std::function<Result<void>()> install_service;
  std::function<Result<void>()> uninstall_service;
  std::function<Result<void>()> run_service_dispatcher;
  // `service install-config`, with the words after it: what an installer runs where the service
  // is registered by its own tables (see service::install_config). Left empty where no
  // installer needs it: the words are then the console run.
  std::function<Result<void>(const std::vector<std::string>& flags)> install_config;
  // `service keep-settings`: run by the same installer before an upgrade (see
  // service::keep_service_settings). Empty where install_config is.
  std::function<Result<void>()> keep_settings;
  std::function<Result<void>()> console_run;
};

// Picks the one mode for `args` (element 0 is the program and is never looked at), runs it and
// returns its outcome. Words are compared whole and case-sensitively; anything unrecognised is
// the console run.
Result<void> dispatch(const std::vector<std::string>& args, const Modes& modes);

// Writes the error report of a failed mode to standard error and returns the exit status.
int exit_status(const Result<void>& outcome);

}  // namespace agent
