// A fake of the operating system's service manager for the service commands' tests: it
// records every call it is asked, in order, and fails where a test tells it to.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "windows_service/service.h"

namespace agent::service::fakes {

using platform::ServiceStatus;

inline std::string describe(const ServiceStatus& s) {
  return std::to_string(s.service_type) + " " + std::to_string(s.current_state) + " " +
         std::to_string(s.controls_accepted) + " " + std::to_string(s.win32_exit_code) + " " +
         std::to_string(s.service_specific_exit_code) + " " + std::to_string(s.check_point) + " " +
         std::to_string(s.wait_hint);
}

// A ServicePlatform is the real OS in every member the fake leaves alone: it replaces all of
// them (platform() below), and a member added to ServicePlatform fails this until it is faked
// here too and counted, so that no test reaches the machine's service manager.
static_assert(sizeof(ServicePlatform) == 18 * sizeof(std::function<void()>),
              "fake each member of ServicePlatform in FakeManager::platform()");

// A service manager that records what it is asked, in order, and fails where told to.
struct FakeManager {
  std::vector<std::string> calls;
  // Stays empty until a registration succeeds; after that a test can call it to play the manager
  // sending a control.
  platform::ServiceControlHandler handler;
  std::optional<Error> fail_register;
  int status_reports = 0;
  // Zero-based index of the one status report to refuse. The counter starts at 0 and goes up, so
  // -1 matches none.
  int fail_status_index = -1;
  // Path to contents; a path exists exactly when it has an entry here.
  std::map<std::string, std::string> files;
  // `fail_install` makes `uninstall` fail too.
  std::optional<Error> fail_install, fail_copy, fail_dispatcher;
  // `fail_source` covers both adding and removing the event source.
  std::optional<Error> fail_source, fail_open_log, fail_event, fail_write;
  // Keeps the last definition installed even after `uninstall`, which shows only in `calls`.
  std::optional<platform::ServiceDefinition> installed;
  // `fail_settings` covers both reading and writing the settings.
  std::optional<Error> fail_settings, fail_start;
  bool keeps_recovery = true;  // false: a manager without recovery actions, as Wine's
  // The service's settings as the manager holds them, and the agent's registry values
  // ("key|value" -> text).
  platform::ServiceSettings settings;
  std::map<std::string, std::string> agent_values;
  // The events reported to the event log, as "type|text".
  std::vector<std::string> events;

  // The closures hold this object's address, so it must outlive the returned platform and stay
  // where it is; a copy of the manager would not be the one they update. The size check above only
  // counts members, so a new one needs an assignment here as well as the higher number.
  ServicePlatform platform() {
    ServicePlatform os;
    os.executable_path = [] {
      return Result<std::string>("C:\\Program Files\\Halvix\\Agent\\halvix-agent.exe");
    };
    os.path_exists = [this](const std::string& path) { return files.count(path) > 0; };
    os.copy_file = [this](const std::string& from, const std::string& to,
                          bool private_to_admins) -> Result<uint64_t> {
      calls.push_back("copy " + from + " -> " + to +
                      (private_to_admins ? " (administrators only)" : ""));
      if (fail_copy) return *fail_copy;
      // `files[from]` creates an empty entry for a source the test never set up, so such a copy
      // succeeds with 0 bytes.
      files[to] = files[from];
      return uint64_t{files[to].size()};
    };
    os.write_private_file = [this](const std::string& path, std::string_view text) -> Result<void> {
      calls.push_back("write private " + path);
      if (fail_write) return *fail_write;
      files[path] = std::string(text);
      return {};
    };
    os.install = [this](const platform::ServiceDefinition& d) -> Result<void> {
      calls.push_back("install");
      if (fail_install) return *fail_install;
      installed = d;
      return {};
    };
    os.uninstall = [this](const std::string& name) -> Result<void> {
      calls.push_back("uninstall " + name);
      if (fail_install) return *fail_install;
      return {};
    };
    os.start_dispatcher = [this](const std::string& name,
                                 platform::ServiceMain main) -> Result<void> {
      calls.push_back("dispatcher " + name);
      if (fail_dispatcher) return *fail_dispatcher;
      // Runs the service's main to its end on the caller's thread, so the calls it makes are
      // logged before `start_dispatcher` returns.
      main({"halvix-agent"});
      return {};
    };
    os.register_handler = [this](const std::string& name,
                                 platform::ServiceControlHandler h) -> Result<void> {
      calls.push_back("register " + name);
      if (fail_register) return *fail_register;
      handler = std::move(h);
      return {};
    };
    os.set_status = [this](const ServiceStatus& s) -> Result<void> {
      calls.push_back("status " + describe(s));
      // The counter moves on whether or not the report is refused: with `fail_status_index` 1, the
      // first report succeeds, the second fails and the third succeeds again.
      if (status_reports++ == fail_status_index) return Error("Access is denied. (os error 5)");
      return {};
    };
    os.register_event_source = [this](const std::string& source,
                                      const std::string& file) -> Result<void> {
      calls.push_back("event source " + source + " " + file);
      if (fail_source) return *fail_source;
      return {};
    };
    os.unregister_event_source = [this](const std::string& source) -> Result<void> {
      calls.push_back("remove event source " + source);
      if (fail_source) return *fail_source;
      return {};
    };
    os.open_event_log = [this](const std::string& source) -> Result<platform::EventWriter> {
      calls.push_back("open event log " + source);
      if (fail_open_log) return *fail_open_log;
      return platform::EventWriter(
          [this](platform::EventType type, std::string_view text) -> Result<void> {
            // Indexed by the numeric value of the event type, so the order here must follow that
            // enum.
            static const char* const kTypes[] = {"information", "warning", "error"};
            // Stored before `fail_event` is looked at, so a refused event is still listed.
            events.push_back(kTypes[static_cast<int>(type)] + std::string("|") + std::string(text));
            if (fail_event) return *fail_event;
            return {};
          });
    };
    os.read_settings = [this](const std::string& name) -> Result<platform::ServiceSettings> {
      calls.push_back("read settings " + name);
      if (fail_settings) return *fail_settings;
      return settings;
    };
    os.write_settings = [this](const std::string& name,
                               const platform::ServiceSettings& s) -> Result<bool> {
      calls.push_back("write settings " + name + " " + describe_settings(s));
      if (fail_settings) return *fail_settings;
      settings = s;
      // Without recovery support the write still succeeds, but returns false and drops the
      // actions. The line in `calls` was made from the request, so it still lists them.
      if (!keeps_recovery) settings.actions.clear();
      return keeps_recovery;
    };
    os.read_agent_value = [this](const std::string& key,
                                 const std::string& value) -> Result<std::optional<std::string>> {
      auto found = agent_values.find(key + "|" + value);
      // A missing value is a success holding nothing, not an error, and reads of agent values
      // leave no line in `calls`.
      if (found == agent_values.end()) return std::optional<std::string>();
      return std::optional<std::string>(found->second);
    };
    os.write_agent_value = [this](const std::string& key, const std::string& value,
                                  std::string_view text) -> Result<void> {
      calls.push_back("write value " + key + "|" + value);
      agent_values[key + "|" + value] = std::string(text);
      return {};
    };
    os.delete_agent_value = [this](const std::string& key,
                                   const std::string& value) -> Result<void> {
      calls.push_back("delete value " + key + "|" + value);
      // Erasing a value that isn't there also succeeds.
      agent_values.erase(key + "|" + value);
      return {};
    };
    os.start = [this](const std::string& name) -> Result<void> {
      calls.push_back("start " + name);
      if (fail_start) return *fail_start;
      return {};
    };
    return os;
  }

  // Optional parts appear only when set, so expected strings stay short: no environment, a reset
  // period of 60 and one action of type 1 after 5000 ms give "env[] reset 60 actions 1/5000
  // crash-only".
  static std::string describe_settings(const platform::ServiceSettings& s) {
    std::string text = "env[";
    for (const std::string& entry : s.environment) text += entry + ";";
    text += "] reset " + std::to_string(s.reset_period_seconds) + " actions";
    for (const platform::RecoveryAction& a : s.actions) {
      text += " " + std::to_string(a.type) + "/" + std::to_string(a.delay_ms);
    }
    text += s.actions_on_non_crash_failures ? " non-crash" : " crash-only";
    if (!s.reboot_message.empty()) text += " reboot '" + s.reboot_message + "'";
    if (!s.command.empty()) text += " command '" + s.command + "'";
    if (s.start_type != 0) text += " start " + std::to_string(s.start_type);
    if (s.delayed_auto_start) text += " delayed";
    return text;
  }
};

}  // namespace agent::service::fakes
