#pragma once

// The service commands: registration (`service install`, `service uninstall`) and the service
// itself (`service run`). The logic is portable; what it asks of the OS goes through
// ServicePlatform, which the tests replace.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/stop_signal.h"
#include "platform/agent_values.h"
#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/service_settings.h"

namespace agent::service {

inline constexpr std::string_view kServiceName = "halvix-agent";
inline constexpr std::string_view kDisplayName = "Halvix Agent";
inline constexpr std::string_view kDescription =
    "Collects infrastructure data and pushes to Halvix API";
// The context of every failed service-manager call.
inline constexpr std::string_view kWinapiError = "IO error in winapi call";

// Control codes and answers of the Windows service protocol.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kNoError = 0;
inline constexpr uint32_t kCallNotImplemented = 120;
inline constexpr uint32_t kServiceSpecificError = 1066;

// What the service commands ask of the OS, one member per call. Each has the type of the
// platform function it stands for, declared (and described) once in src/platform, and is that
// function unless replaced: a default ServicePlatform is the real OS, and the tests' fake
// (tests/support/fake_service_manager.h) replaces every member.
struct ServicePlatform {
  std::function<decltype(platform::executable_path)> executable_path = platform::executable_path;
  std::function<decltype(platform::path_exists)> path_exists = platform::path_exists;
  std::function<decltype(platform::copy_file_with_progress)> copy_file =
      platform::copy_file_with_progress;
  // Replaces the file with `text`, readable by administrators only.
  std::function<Result<void>(const std::string& path, std::string_view text)> write_private_file =
      [](const std::string& path, std::string_view text) {
        return platform::replace_file(path, text, /*private_to_admins=*/true);
      };
  std::function<decltype(platform::install_service)> install = platform::install_service;
  std::function<decltype(platform::uninstall_service)> uninstall = platform::uninstall_service;
  std::function<decltype(platform::run_service_dispatcher)> start_dispatcher =
      platform::run_service_dispatcher;
  std::function<decltype(platform::register_service_control_handler)> register_handler =
      platform::register_service_control_handler;
  std::function<decltype(platform::report_service_status)> set_status =
      platform::report_service_status;
  std::function<decltype(platform::register_event_source)> register_event_source =
      platform::register_event_source;
  std::function<decltype(platform::unregister_event_source)> unregister_event_source =
      platform::unregister_event_source;
  std::function<decltype(platform::open_event_log)> open_event_log = platform::open_event_log;
  std::function<decltype(platform::read_service_settings)> read_settings =
      platform::read_service_settings;
  std::function<decltype(platform::write_service_settings)> write_settings =
      platform::write_service_settings;
  std::function<decltype(platform::read_agent_value)> read_agent_value = platform::read_agent_value;
  std::function<decltype(platform::write_agent_value)> write_agent_value =
      platform::write_agent_value;
  std::function<decltype(platform::delete_agent_value)> delete_agent_value =
      platform::delete_agent_value;
  std::function<decltype(platform::start_service)> start = platform::start_service;
};

// Restart 10 s after a failure, an exit with an error code included, as the Linux unit's
// Restart=on-failure and RestartSec=10s do; failures are counted afresh after a day.
platform::ServiceSettings default_recovery();
// Printed by the service commands where the service manager keeps no recovery actions.
inline constexpr std::string_view kNoRecovery =
    " WARN halvix_agent::windows_service: This service manager keeps no recovery actions: the "
    "service is not restarted after a failure\n";

// What the Windows installer hands the agent, from the registry values it writes under the
// agent's key "Installer" (Name, TenantId, HttpsProxy, HttpProxy, NoProxy): a value reaches the
// agent exactly as given on the msiexec command line, whatever characters it holds, which no
// command line the installer builds could promise. An absent value is empty. The proxy values
// (HttpsProxy, HttpProxy), which may hold a password, are deleted once read.
struct InstallerProperties {
  std::string name;
  std::string tenant_id;
  std::string https_proxy;
  std::string http_proxy;
  std::string no_proxy;
  // How the installed version's service started, as the installer found it in the registry
  // before the upgrade removed anything (the service key's Start and DelayedAutostart); 0 and
  // false where there was none. Only settings kept by a release that recorded no start type
  // need it.
  uint32_t previous_start_type = 0;
  bool previous_delayed = false;
};
Result<InstallerProperties> read_installer_properties(const ServicePlatform& os);

// An empty tenant id (none given) or a UUID in one of the forms the configuration accepts;
// anything else is refused: the starting configuration would never load.
Result<void> check_tenant_id(std::string_view tenant_id);

// `service keep-settings`, run by the installer before an upgrade stops and deletes the old
// service: the service's environment, recovery settings and start type, and whether it was
// running, are kept in the agent's registry key until the new version's install_config gives
// them to the new service.
Result<void> keep_service_settings(const ServicePlatform& os);

// The real OS: every call the platform's own.
ServicePlatform system_platform();

// The service as registered for `executable`: its names, description and "service run".
platform::ServiceDefinition service_definition(const std::string& executable);

// Registers the service for the running executable with "service run" as its arguments and
// its event source (named as the service, with the executable's message table), then hands
// over the example configuration beside the executable when there is no configuration there
// yet. Prints "Service installed successfully." only when all of it worked.
Result<void> install_service(const ServicePlatform& os);
// Removes the service, then its event source; a source already gone is no failure, and one that
// cannot be removed is a WARN line before the success line, since the service is gone.
Result<void> uninstall_service(const ServicePlatform& os);

// `service install-config`: the configuration step of install_service on its own, for an
// installer that registers the service itself. An existing configuration beside the executable
// is kept ("Config kept at {path}."). Otherwise `starting_config`, when given, is written there,
// readable by administrators only ("Config written to {path}"); without it the example is
// handed over as install_service does.
// Then the service's settings: those kept by keep_service_settings before an upgrade, else its
// own, with default_recovery where it has no recovery actions yet; each proxy given replaces
// that variable in its environment. A proxy that the agent would refuse at start (see
// http::read_proxy_endpoints) is refused first, before anything is written.
// Last, the service is started ("Service started.") where it was running when its settings were
// kept, or where this step wrote a starting configuration; without kept settings, where a
// starting configuration was given. A disabled service, one left stopped and one with only the
// example are not started. Settings kept by a release that recorded neither the start type nor
// the state get the installer's previous start type, and the service is started where that is
// automatic, as it would be at the next boot, and as that release's installer did.
Result<void> install_config(const ServicePlatform& os,
                            const std::optional<std::string>& starting_config,
                            const InstallerProperties& proxies = {});

// Writes a failure of the installer's step to the event log, where an administrator of a
// silent install finds it beside the installer's own "error 1722".
void report_install_failure(const ServicePlatform& os, const Error& error);

// The configuration and the shipped example beside `executable`.
std::string config_beside(const std::string& executable);
std::string example_beside(const std::string& executable);

// The completion step: given the agent's outcome before the networking runtime is shut down,
// returns the outcome to use from then on. The service reports itself stopped here, while the
// process can still do everything it needs for that.
using CompletionStep = std::function<Result<void>(Result<void>)>;

// How the service runs the agent: bootstrap_agent in the product, a stand-in in tests.
using Bootstrap =
    std::function<Result<void>(std::optional<StopReceiver> stop, const CompletionStep& done)>;

// Hands the main thread to the dispatcher, which runs service_main; returns when the service
// has stopped.
Result<void> run_service_dispatcher(const ServicePlatform& os, const Bootstrap& bootstrap);

// The service entry: registers the control handler, reports running, runs the agent, reports
// stopped. When the agent fails, the failure is logged and the service is reported stopped with
// a service-specific exit code of 1, so it never shows as running after this returns.
// While the agent runs, its WARN, ERROR and lifecycle lines also go to the event log under the
// service's name: the service has no standard output, and its failures must be readable on the
// machine. A log that cannot be opened leaves standard output alone to carry them.
void service_main(const ServicePlatform& os, const Bootstrap& bootstrap,
                  const std::vector<std::string>& args);

// The control handler's state: the stop signal's sending end until a stop request takes it.
struct HandlerContext {
  std::mutex lock;
  std::optional<StopSender> sender;
};

// Stop fires the stop signal the first time and answers NO_ERROR every time; interrogate answers
// NO_ERROR; everything else ERROR_CALL_NOT_IMPLEMENTED.
uint32_t handle_control(HandlerContext& context, uint32_t control);

platform::ServiceStatus running_status();
platform::ServiceStatus stopped_status();

}  // namespace agent::service
