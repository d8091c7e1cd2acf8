#include "windows_service/service.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/log.h"

namespace agent::service {
namespace {

constexpr uint32_t kOwnProcess = 0x10;
constexpr uint32_t kStateStopped = 1;
constexpr uint32_t kStateRunning = 4;
constexpr uint32_t kAcceptStop = 1;

Error winapi_error(Error os_error) { return std::move(os_error).wrap(std::string(kWinapiError)); }

std::string beside(const std::string& executable, std::string_view file) {
  const size_t slash = executable.find_last_of("/\\");
  if (slash == std::string::npos) {
    return "." + std::string(1, char(std::filesystem::path::preferred_separator)) +
           std::string(file);
  }
  return executable.substr(0, slash + 1) + std::string(file);
}

platform::EventType event_type(log::Level level) {
  if (level == log::Level::kError) return platform::EventType::kError;
  if (level == log::Level::kWarn) return platform::EventType::kWarning;
  return platform::EventType::kInformation;
}

// Opens the service's event log and hands it the lines an administrator must be able to read
// there. Nothing is logged yet when this runs, so a log that cannot be opened leaves no trace
// but the lines on standard output.
void forward_to_event_log(const ServicePlatform& os) {
  Result<platform::EventWriter> opened = os.open_event_log(std::string(kServiceName));
  if (!opened.ok() || !opened.value()) return;
  log::set_forwarder([writer = std::move(opened).value()](log::Level level,
                                                          const std::string& line) {
    Result<void> written = writer(event_type(level), line);
    if (written.ok()) return;
    std::fprintf(stderr, "Unable to write to the event log: %s\n",
                 written.error().chain().c_str());
    std::fflush(stderr);
  });
}

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Copies the example beside the executable to the configuration when there is none yet and
// says so; does nothing in every other case.
Result<void> hand_over_example(const ServicePlatform& os, const std::string& executable) {
  const std::string config = config_beside(executable);
  const std::string example = example_beside(executable);
  if (os.path_exists(config) || !os.path_exists(example)) return {};
  // The copy is made private from its first byte: it is the file that will hold the tokens
  // and passwords, and the folder's own permissions let every local user read.
  Result<uint64_t> copied = os.copy_file(example, config, /*private_to_admins=*/true);
  if (!copied.ok()) return std::move(copied).error();
  print_line("Config created at " + config + " - edit before starting the service.");
  return {};
}

}  // namespace

ServicePlatform system_platform() {
  ServicePlatform os;
  os.executable_path = platform::executable_path;
  os.path_exists = platform::path_exists;
  os.copy_file = platform::copy_file_with_progress;
  os.write_private_file = [](const std::string& path, std::string_view text) {
    return platform::replace_file(path, text, /*private_to_admins=*/true);
  };
  os.install = platform::install_service;
  os.uninstall = platform::uninstall_service;
  os.start_dispatcher = platform::run_service_dispatcher;
  os.register_handler = platform::register_service_control_handler;
  os.set_status = platform::report_service_status;
  os.register_event_source = platform::register_event_source;
  os.unregister_event_source = platform::unregister_event_source;
  os.open_event_log = platform::open_event_log;
  return os;
}

std::string config_beside(const std::string& executable) {
  return beside(executable, "agent.conf");
}

std::string example_beside(const std::string& executable) {
  return beside(executable, "agent.conf.example");
}

platform::ServiceDefinition service_definition(const std::string& executable) {
  return {std::string(kServiceName), std::string(kDisplayName), std::string(kDescription),
          executable, {"service", "run"}};
}

Result<void> install_service(const ServicePlatform& os) {
  Result<std::string> executable = os.executable_path();
  if (!executable.ok()) return std::move(executable).error();
  Result<void> installed = os.install(service_definition(executable.value()));
  if (!installed.ok()) return winapi_error(std::move(installed).error());
  Result<void> source = os.register_event_source(std::string(kServiceName), executable.value());
  if (!source.ok()) return winapi_error(std::move(source).error());

  Result<void> handed = hand_over_example(os, executable.value());
  if (!handed.ok()) return handed;
  print_line("Service installed successfully.");
  return {};
}

Result<void> install_config(const ServicePlatform& os,
                            const std::optional<std::string>& starting_config) {
  Result<std::string> executable = os.executable_path();
  if (!executable.ok()) return std::move(executable).error();
  const std::string config = config_beside(executable.value());
  if (os.path_exists(config)) {
    print_line("Config kept at " + config + ".");
    return {};
  }
  if (!starting_config) return hand_over_example(os, executable.value());
  Result<void> written = os.write_private_file(config, *starting_config);
  if (!written.ok()) return written;
  print_line("Config written to " + config);
  return {};
}

Result<void> uninstall_service(const ServicePlatform& os) {
  Result<void> removed = os.uninstall(std::string(kServiceName));
  if (!removed.ok()) return winapi_error(std::move(removed).error());
  // The service is gone whatever happens to its source: a source left behind only keeps the
  // texts of its old events readable, so it is a warning, not a failed uninstall.
  Result<void> source = os.unregister_event_source(std::string(kServiceName));
  if (!source.ok()) {
    const std::string line = log::format_line(
        log::Level::kWarn, log::kWindowsService,
        "The event log source " + std::string(kServiceName) + " was left behind: " +
            winapi_error(std::move(source).error()).chain(),
        /*colour=*/false);
    std::fputs(line.c_str(), stdout);
  }
  print_line("Service uninstalled successfully.");
  return {};
}

platform::ServiceStatus running_status() {
  return {kOwnProcess, kStateRunning, kAcceptStop, 0, 0, 0, 0};
}

platform::ServiceStatus stopped_status() { return {kOwnProcess, kStateStopped, 0, 0, 0, 0, 0}; }

uint32_t handle_control(HandlerContext& context, uint32_t control) {
  switch (control) {
    case kControlStop: {
      std::optional<StopSender> sender;
      {
        std::lock_guard<std::mutex> lock(context.lock);
        sender.swap(context.sender);
      }
      if (sender) sender->send();
      return kNoError;
    }
    case kControlInterrogate:
      return kNoError;
    default:
      return kCallNotImplemented;
  }
}

void service_main(const ServicePlatform& os, const Bootstrap& bootstrap,
                  const std::vector<std::string>& /*args: nothing reads them*/) {
  auto [sender, receiver] = make_stop_signal();
  auto context = std::make_shared<HandlerContext>();
  context->sender.emplace(std::move(sender));

  // Before bootstrap there is no logger yet: a failure here leaves no line anywhere.
  Result<void> registered = os.register_handler(
      std::string(kServiceName),
      [context](uint32_t control) { return handle_control(*context, control); });
  if (!registered.ok()) return;
  Result<void> running = os.set_status(running_status());
  if (!running.ok()) return;

  const CompletionStep report_stopped = [&os](Result<void> outcome) -> Result<void> {
    if (!outcome.ok()) return outcome;
    Result<void> stopped = os.set_status(stopped_status());
    if (!stopped.ok()) return winapi_error(std::move(stopped).error());
    return {};
  };
  forward_to_event_log(os);
  Result<void> outcome = bootstrap(std::move(receiver), report_stopped);
  if (outcome.ok()) {
    log::set_forwarder({});
    return;
  }
  log::error(log::kWindowsService, "Service error: " + outcome.error().chain());
  log::flush();
  log::set_forwarder({});
  // Reported last: once the service manager sees the stop it may end the process.
  platform::ServiceStatus failed = stopped_status();
  failed.win32_exit_code = kServiceSpecificError;
  failed.service_specific_exit_code = 1;
  (void)os.set_status(failed).ok();
}

Result<void> run_service_dispatcher(const ServicePlatform& os, const Bootstrap& bootstrap) {
  Result<void> dispatched =
      os.start_dispatcher(std::string(kServiceName), [&os, &bootstrap](
                                                         const std::vector<std::string>& args) {
        service_main(os, bootstrap, args);
      });
  if (!dispatched.ok()) return winapi_error(std::move(dispatched).error());
  return {};
}

}  // namespace agent::service
