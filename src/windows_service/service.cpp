#include "windows_service/service.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/log.h"
#include "core/uuid.h"
#include "http/proxy.h"
#include "json/json.h"

namespace agent::service {
namespace {

constexpr uint32_t kOwnProcess = 0x10;
constexpr uint32_t kStateStopped = 1;
constexpr uint32_t kStateRunning = 4;
constexpr uint32_t kAcceptStop = 1;
constexpr uint32_t kStartAutomatic = 2;
constexpr uint32_t kStartDisabled = 4;

Error winapi_error(Error os_error) { return std::move(os_error).wrap(std::string(kWinapiError)); }

// Replaces the file name and keeps the folder with its separator: "C:\a\agent.exe" and
// "agent.conf" give "C:\a\agent.conf". Both kinds of slash count. A bare "agent.exe" gives
// ".\agent.conf" on Windows.
std::string beside(const std::string& executable, std::string_view file) {
  const size_t slash = executable.find_last_of("/\\");
  if (slash == std::string::npos) {
    return "." + std::string(1, char(std::filesystem::path::preferred_separator)) +
           std::string(file);
  }
  return executable.substr(0, slash + 1) + std::string(file);
}

// Every level other than error and warning becomes an information event.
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
    std::fprintf(stderr, "Unable to write to the event log: %s\n", written.error().chain().c_str());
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
  // An existing configuration is never overwritten, and a missing example is not an error.
  if (os.path_exists(config) || !os.path_exists(example)) return {};
  // The copy is made private from its first byte: it is the file that will hold the tokens
  // and passwords, and the folder's own permissions let every local user read.
  Result<uint64_t> copied = os.copy_file(example, config, /*private_to_admins=*/true);
  if (!copied.ok()) return std::move(copied).error();
  print_line("Config created at " + config + " - edit before starting the service.");
  return {};
}

// The installer's properties and the settings kept across an upgrade live in the agent's key.
constexpr const char* kInstallerKey = "Installer";
constexpr const char* kKeptSettings = "KeptServiceSettings";

std::string settings_text(const platform::ServiceSettings& settings) {
  json::Value actions = json::Value::array();
  for (const platform::RecoveryAction& action : settings.actions) {
    actions.push_back({action.type, action.delay_ms});
  }
  json::Value value = {{"environment", settings.environment},
                       {"resetPeriodSeconds", settings.reset_period_seconds},
                       {"rebootMessage", settings.reboot_message},
                       {"command", settings.command},
                       {"actions", actions},
                       {"onNonCrashFailures", settings.actions_on_non_crash_failures},
                       {"startType", settings.start_type},
                       {"delayedAutoStart", settings.delayed_auto_start}};
  if (settings.running) value["running"] = *settings.running;
  return value.dump();
}

Result<platform::ServiceSettings> parse_settings(std::string_view text) {
  // The environment may hold a proxy's password: an error never quotes the text.
  Result<json::Value> parsed = json::parse(text, {.unique_top_level_members = {}, .secret = true});
  if (!parsed.ok()) return std::move(parsed).error();
  platform::ServiceSettings settings;
  try {
    const json::Value& value = parsed.value();
    settings.environment = value.at("environment").get<std::vector<std::string>>();
    settings.reset_period_seconds = value.at("resetPeriodSeconds").get<uint32_t>();
    settings.reboot_message = value.at("rebootMessage").get<std::string>();
    settings.command = value.at("command").get<std::string>();
    for (const json::Value& action : value.at("actions")) {
      settings.actions.push_back({action.at(0).get<uint32_t>(), action.at(1).get<uint32_t>()});
    }
    settings.actions_on_non_crash_failures = value.at("onNonCrashFailures").get<bool>();
    // Kept by a version that did not record how the service started: nothing is known of it.
    if (value.contains("startType")) {
      settings.start_type = value.at("startType").get<uint32_t>();
      settings.delayed_auto_start = value.at("delayedAutoStart").get<bool>();
    }
    if (value.contains("running")) settings.running = value.at("running").get<bool>();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return settings;
}

// Sets `name` to `value` in an environment list, in place of an earlier entry of that name
// (names compare without case, as Windows compares them).
void set_variable(std::vector<std::string>& environment, std::string_view name,
                  const std::string& value) {
  const auto same_name = [&](const std::string& entry) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(entry[i])) !=
          std::tolower(static_cast<unsigned char>(name[i]))) {
        return false;
      }
    }
    return true;
  };
  const std::string entry = std::string(name) + "=" + value;
  for (std::string& existing : environment) {
    if (same_name(existing)) {
      existing = entry;
      return;
    }
  }
  environment.push_back(entry);
}

// Gives the service its settings: those kept before an upgrade (then forgotten), else its own
// with the default recovery where it has none. Answers the kept ones, if there were any.
Result<std::optional<platform::ServiceSettings>> apply_service_settings(
    const ServicePlatform& os, const InstallerProperties& proxies) {
  const std::string name(kServiceName);
  Result<std::optional<std::string>> kept = os.read_agent_value("", kKeptSettings);
  if (!kept.ok()) return winapi_error(std::move(kept).error());
  platform::ServiceSettings settings;
  if (kept.value()) {
    Result<platform::ServiceSettings> parsed = parse_settings(*kept.value());
    if (!parsed.ok()) {
      return std::move(parsed).error().wrap(
          "the service settings kept for the upgrade are unreadable");
    }
    settings = std::move(parsed).value();
    if (settings.start_type == 0) {
      settings.start_type = proxies.previous_start_type;
      settings.delayed_auto_start = proxies.previous_delayed;
    }
  } else {
    Result<platform::ServiceSettings> current = os.read_settings(name);
    if (!current.ok()) return winapi_error(std::move(current).error());
    settings = std::move(current).value();
    // The service's own start stays as it is, and nothing was kept of how it ran.
    settings.start_type = 0;
    settings.running.reset();
    if (settings.actions.empty()) {
      platform::ServiceSettings recovery = default_recovery();
      recovery.environment = std::move(settings.environment);
      settings = std::move(recovery);
    }
  }
  const std::pair<std::string_view, const std::string*> given[] = {
      {"HTTPS_PROXY", &proxies.https_proxy},
      {"HTTP_PROXY", &proxies.http_proxy},
      {"NO_PROXY", &proxies.no_proxy}};
  for (const auto& [variable, value] : given) {
    if (!value->empty()) set_variable(settings.environment, variable, *value);
  }
  Result<bool> written = os.write_settings(name, settings);
  if (!written.ok()) return winapi_error(std::move(written).error());
  if (!written.value() && !settings.actions.empty()) std::fputs(kNoRecovery.data(), stdout);
  if (!kept.value()) return std::optional<platform::ServiceSettings>();
  Result<void> removed = os.delete_agent_value("", kKeptSettings);
  if (!removed.ok()) return winapi_error(std::move(removed).error());
  return std::optional<platform::ServiceSettings>(std::move(settings));
}

// Whether the configuration step starts the service: where it ran when its settings were kept,
// or where it is configured now (a starting configuration written from the installer's
// properties heartbeats at once); one left stopped stays stopped, and so does one waiting with
// the example for its administrator. A disabled service is never started: it would refuse, and
// the install with it.
bool starts_service(const std::optional<platform::ServiceSettings>& kept, bool given_config,
                    bool config_written) {
  if (!kept) return given_config;
  if (kept->start_type == kStartDisabled) return false;
  // Kept by a release that recorded no state: an automatic service (or one whose start is not
  // known) runs from the next boot on anyway, and that release's installer started it; a manual
  // one waits for its administrator.
  if (!kept->running) return kept->start_type == 0 || kept->start_type == kStartAutomatic;
  return *kept->running || config_written;
}

}  // namespace

platform::ServiceSettings default_recovery() {
  platform::ServiceSettings settings;
  settings.reset_period_seconds = 86400;
  constexpr uint32_t kRestart = 1;
  settings.actions = {{kRestart, 10000}, {kRestart, 10000}, {kRestart, 10000}};
  settings.actions_on_non_crash_failures = true;
  return settings;
}

Result<InstallerProperties> read_installer_properties(const ServicePlatform& os) {
  InstallerProperties properties;
  const std::pair<const char*, std::string*> values[] = {{"Name", &properties.name},
                                                         {"TenantId", &properties.tenant_id},
                                                         {"HttpsProxy", &properties.https_proxy},
                                                         {"HttpProxy", &properties.http_proxy},
                                                         {"NoProxy", &properties.no_proxy}};
  for (const auto& [value, field] : values) {
    Result<std::optional<std::string>> read = os.read_agent_value(kInstallerKey, value);
    if (!read.ok()) {
      return std::move(read).error().wrap("cannot read the installer's property " +
                                          std::string(value));
    }
    if (read.value()) *field = std::move(*read.value());
  }
  // A proxy URL may carry a password, and the installer's key is readable by every local user:
  // once read, the proxies live on only in the service's own Environment value.
  for (const char* value : {"HttpsProxy", "HttpProxy"}) {
    Result<void> removed = os.delete_agent_value(kInstallerKey, value);
    if (!removed.ok()) {
      return std::move(removed).error().wrap("cannot delete the installer's property " +
                                             std::string(value));
    }
  }
  return properties;
}

Result<void> check_tenant_id(std::string_view tenant_id) {
  if (tenant_id.empty()) return {};
  Result<Uuid> parsed = parse_uuid(tenant_id);
  if (parsed.ok()) return {};
  return Error("the tenant id \"" + std::string(tenant_id) + "\" is not a UUID")
      .because(parsed.error().chain());
}

Result<void> keep_service_settings(const ServicePlatform& os) {
  Result<platform::ServiceSettings> settings = os.read_settings(std::string(kServiceName));
  if (!settings.ok()) return winapi_error(std::move(settings).error());
  Result<void> kept = os.write_agent_value("", kKeptSettings, settings_text(settings.value()));
  if (!kept.ok()) return winapi_error(std::move(kept).error());
  print_line("Service settings kept for the upgrade.");
  return {};
}

void report_install_failure(const ServicePlatform& os, const Error& error) {
  Result<platform::EventWriter> log = os.open_event_log(std::string(kServiceName));
  if (!log.ok() || !log.value()) return;
  const std::string line = log::format_line(log::Level::kError, log::kWindowsService,
                                            "Installation refused: " + error.chain(), false);
  (void)log.value()(platform::EventType::kError, line.substr(0, line.size() - 1)).ok();
}

ServicePlatform system_platform() { return {}; }

std::string config_beside(const std::string& executable) {
  return beside(executable, "agent.conf");
}

std::string example_beside(const std::string& executable) {
  return beside(executable, "agent.conf.example");
}

platform::ServiceDefinition service_definition(const std::string& executable) {
  return {std::string(kServiceName),
          std::string(kDisplayName),
          std::string(kDescription),
          executable,
          {"service", "run"}};
}

Result<void> install_service(const ServicePlatform& os) {
  Result<std::string> executable = os.executable_path();
  if (!executable.ok()) return std::move(executable).error();
  Result<void> installed = os.install(service_definition(executable.value()));
  if (!installed.ok()) return winapi_error(std::move(installed).error());
  Result<bool> recovery = os.write_settings(std::string(kServiceName), default_recovery());
  if (!recovery.ok()) return winapi_error(std::move(recovery).error());
  if (!recovery.value()) std::fputs(kNoRecovery.data(), stdout);
  Result<void> source = os.register_event_source(std::string(kServiceName), executable.value());
  if (!source.ok()) return winapi_error(std::move(source).error());

  Result<void> handed = hand_over_example(os, executable.value());
  if (!handed.ok()) return handed;
  print_line("Service installed successfully.");
  return {};
}

Result<void> install_config(const ServicePlatform& os,
                            const std::optional<std::string>& starting_config,
                            const InstallerProperties& proxies) {
  // The service reads these at start with the agent's own rule; one it would refuse would leave
  // an installed service that never starts.
  http::ProxySettings given;
  given.https = proxies.https_proxy;
  given.https_variable = "HTTPS_PROXY";
  given.http = proxies.http_proxy;
  given.http_variable = "HTTP_PROXY";
  Result<std::map<std::string, http::ProxyEndpoint>> usable = http::read_proxy_endpoints(given);
  if (!usable.ok()) return std::move(usable).error();
  Result<std::string> executable = os.executable_path();
  if (!executable.ok()) return std::move(executable).error();
  const std::string config = config_beside(executable.value());
  bool written = false;
  if (os.path_exists(config)) {
    print_line("Config kept at " + config + ".");
  } else if (!starting_config) {
    Result<void> handed = hand_over_example(os, executable.value());
    if (!handed.ok()) return handed;
  } else {
    Result<void> wrote = os.write_private_file(config, *starting_config);
    if (!wrote.ok()) return wrote;
    print_line("Config written to " + config);
    written = true;
  }
  Result<std::optional<platform::ServiceSettings>> kept = apply_service_settings(os, proxies);
  if (!kept.ok()) return std::move(kept).error();
  if (!starts_service(kept.value(), starting_config.has_value(), written)) return {};
  Result<void> started = os.start(std::string(kServiceName));
  if (!started.ok()) return winapi_error(std::move(started).error());
  print_line("Service started.");
  return {};
}

Result<void> uninstall_service(const ServicePlatform& os) {
  Result<void> removed = os.uninstall(std::string(kServiceName));
  if (!removed.ok()) return winapi_error(std::move(removed).error());
  // The service is gone whatever happens to its source: a source left behind only keeps the
  // texts of its old events readable, so it is a warning, not a failed uninstall.
  Result<void> source = os.unregister_event_source(std::string(kServiceName));
  if (!source.ok()) {
    const std::string line =
        log::format_line(log::Level::kWarn, log::kWindowsService,
                         "The event log source " + std::string(kServiceName) +
                             " was left behind: " + winapi_error(std::move(source).error()).chain(),
                         /*colour=*/false);
    std::fputs(line.c_str(), stdout);
  }
  print_line("Service uninstalled successfully.");
  return {};
}

platform::ServiceStatus running_status() {
  return {kOwnProcess, kStateRunning, kAcceptStop, 0, 0, 0, 0};
}

// Accepts no controls, since nothing is left to handle them.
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
    case kControlInterrogate: return kNoError;
    default: return kCallNotImplemented;
  }
}

void service_main(const ServicePlatform& os, const Bootstrap& bootstrap,
                  const std::vector<std::string>& /*args: nothing reads them*/) {
  auto [sender, receiver] = make_stop_signal();
  auto context = std::make_shared<HandlerContext>();
  context->sender.emplace(std::move(sender));

  // Before bootstrap there is no logger yet: a failure here leaves no line anywhere.
  Result<void> registered =
      os.register_handler(std::string(kServiceName), [context](uint32_t control) {
        return handle_control(*context, control);
      });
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
  Result<void> dispatched = os.start_dispatcher(
      std::string(kServiceName), [&os, &bootstrap](const std::vector<std::string>& args) {
        service_main(os, bootstrap, args);
      });
  if (!dispatched.ok()) return winapi_error(std::move(dispatched).error());
  return {};
}

}  // namespace agent::service
