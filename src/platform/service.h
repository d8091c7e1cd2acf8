#pragma once

// The service manager (Windows: the Service Control Manager; Linux: systemd). Every failure
// here is an Error whose one message is the OS error text; the service commands put their own
// context in front.
// One concern of the interface between the agent and its operating system (platform.h); the
// build picks the implementation, the same-stem file in posix/ or windows/.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace agent::platform {

struct ServiceDefinition {
  std::string name;  // the service's key name, e.g. "halvix-agent"
  std::string display_name;
  std::string description;
  std::string executable;  // absolute path; quoted here for the service manager's rules
  std::vector<std::string> arguments;
};

// Registers the service to start automatically at boot as its own process under the system
// account, with its description; never starts it. An existing service of that name is a
// failure and is left as it was.
Result<void> install_service(const ServiceDefinition& service);

// Removes the registration of `name`; a service that is not registered is a failure. A
// running service is not stopped.
Result<void> uninstall_service(const std::string& name);

// The status report a service makes to the service manager (the members of SERVICE_STATUS).
struct ServiceStatus {
  uint32_t service_type = 0;
  uint32_t current_state = 0;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
};

// Called on a service thread with the start arguments; returns when the service has stopped.
using ServiceMain = std::function<void(const std::vector<std::string>& args)>;
// Given a control code, answers with a Windows error code (0 = NO_ERROR).
using ServiceControlHandler = std::function<uint32_t(uint32_t control)>;

// Hands the calling thread to the service manager's dispatcher, which runs `service_main` on a
// thread of its own; returns when the service has stopped. On Linux the calling thread waits for
// SIGTERM and SIGINT and turns each into a stop control, and SIGHUP is held back from every
// thread but watch_hangup's, so that a hang-up never ends the service.
Result<void> run_service_dispatcher(const std::string& name, ServiceMain service_main);

// Registers the control handler of the running service `name`; the handler stays registered
// until the process ends.
Result<void> register_service_control_handler(const std::string& name,
                                              ServiceControlHandler handler);

// Reports the service's status through the handle of the last registration. On Linux a
// stopped report tells systemd STOPPING=1 when it is listening, and one with an exit code makes
// `service run` end with status 1 once the service has returned: systemd knows a failed start
// only by the exit status.
Result<void> report_service_status(const ServiceStatus& status);

// Tells the service manager that the agent has started: on Linux READY=1 to systemd when it is
// listening, so that a start counts as done only once the configuration, the identity and the
// client are in place. Windows learns it from the running report: nothing is sent here.
void report_started();

// Tells the service manager a one-line status of what the agent last did: on Linux STATUS= to
// systemd when it is listening (`systemctl status` shows it). Windows has no such line.
void report_status(const std::string& text);

}  // namespace agent::platform
