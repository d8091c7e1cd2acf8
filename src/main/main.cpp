#include <optional>

#include "main/bootstrap.h"
#include "main/configure.h"
#include "main/dispatch.h"
#include "platform/process.h"
#include "platform/system.h"
#include "windows_service/service.h"

int main(int argc, char** argv) {
  using agent::Result;
  agent::platform::prepare_process();
  agent::Modes modes;
  modes.configure = [](const std::vector<std::string>& flags) {
    return agent::write_starting_config(flags);
  };
  modes.install_service = [] {
    return agent::service::install_service(agent::service::system_platform());
  };
  modes.uninstall_service = [] {
    return agent::service::uninstall_service(agent::service::system_platform());
  };
  // Only the Windows installer needs it: there the configuration lives beside the executable,
  // while the Linux package ships its example in /etc/halvix, far from /usr/sbin.
  if (agent::platform::platform_name() == "windows") {
    modes.install_config = [](const std::vector<std::string>& flags) {
      const agent::service::ServicePlatform os = agent::service::system_platform();
      Result<void> done = agent::install_config_from(os, flags);
      if (!done.ok()) agent::service::report_install_failure(os, done.error());
      return done;
    };
    modes.keep_settings = [] {
      return agent::service::keep_service_settings(agent::service::system_platform());
    };
  }
  modes.run_service_dispatcher = [] {
    return agent::service::run_service_dispatcher(
        agent::service::system_platform(),
        [](std::optional<agent::StopReceiver> stop, const agent::service::CompletionStep& done) {
          return agent::bootstrap_agent(std::move(stop), done);
        });
  };
  modes.console_run = [] { return agent::bootstrap_agent(std::nullopt); };
  return agent::exit_status(agent::dispatch(agent::platform::command_line(argc, argv), modes));
}
