// The service's settings beyond its registration: environment, recovery, how it starts.

#include "platform/service_settings.h"

#include <windows.h>

#include <vector>

#include "platform/windows/registry.h"
#include "platform/windows/win32.h"

namespace agent::platform {
namespace {

std::wstring service_key(const std::string& name) {
  return L"SYSTEM\\CurrentControlSet\\Services\\" + widen(name);
}

// QueryServiceConfig2W's record for `level`, in a buffer grown until it fits; empty when the
// service manager does not know the level.
Result<std::vector<BYTE>> query_config(SC_HANDLE service, DWORD level) {
  std::vector<BYTE> buffer(512);
  for (;;) {
    DWORD needed = 0;
    if (::QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()),
                               &needed)) {
      return buffer;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_INVALID_LEVEL) return std::vector<BYTE>();
    if (code != ERROR_INSUFFICIENT_BUFFER) return windows_error(code);
    buffer.resize(needed);
  }
}

// The service key's Environment value, into `settings`.
Result<ServiceSettings> read_environment(const std::string& name, ServiceSettings settings) {
  Result<std::optional<std::wstring>> environment =
      read_value(service_key(name), L"Environment", RRF_RT_REG_MULTI_SZ);
  if (!environment.ok()) return std::move(environment).error();
  if (!environment.value()) return settings;
  const std::wstring& list = *environment.value();
  for (size_t at = 0; at < list.size() && list[at] != L'\0';) {
    const size_t end = list.find(L'\0', at);
    settings.environment.push_back(narrow(list.substr(at, end - at)));
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  return settings;
}

Result<void> write_environment(const std::string& name, const std::vector<std::string>& entries) {
  // Private before the value is there, so a password is never readable, not even for a moment.
  if (!entries.empty()) {
    Result<void> made_private = make_key_private(service_key(name), /*create=*/false);
    if (!made_private.ok()) return made_private;
  }
  Result<Key> key = open_key(service_key(name), KEY_SET_VALUE, /*create=*/false);
  if (!key.ok()) return std::move(key).error();
  LSTATUS status = ERROR_SUCCESS;
  if (entries.empty()) {
    status = ::RegDeleteValueW(key->get(), L"Environment");
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return windows_error(status);
    return {};
  }
  std::wstring list;
  for (const std::string& entry : entries) {
    list += widen(entry);
    list += L'\0';
  }
  list += L'\0';
  status = ::RegSetValueExW(key->get(), L"Environment", 0, REG_MULTI_SZ,
                            reinterpret_cast<const BYTE*>(list.data()),
                            static_cast<DWORD>(list.size() * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return windows_error(status);
  return {};
}

// The start type, the delayed flag (which a manager without it, such as Wine's, never sets) and
// whether the service runs, into `settings`.
Result<void> read_start(SC_HANDLE service, ServiceSettings& settings) {
  std::vector<BYTE> buffer(512);
  for (;;) {
    DWORD needed = 0;
    if (::QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                              static_cast<DWORD>(buffer.size()), &needed)) {
      break;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return last_error();
    buffer.resize(needed);
  }
  settings.start_type = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data())->dwStartType;
  Result<std::vector<BYTE>> delayed = query_config(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
  if (!delayed.ok()) return std::move(delayed).error();
  settings.delayed_auto_start =
      !delayed->empty() &&
      reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(delayed->data())->fDelayedAutostart;
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(service, &status)) return last_error();
  // A service on its way to a stop is what an administrator stopped; every other state but
  // stopped has its process running.
  settings.running = status.dwCurrentState != SERVICE_STOPPED &&
                     status.dwCurrentState != SERVICE_STOP_PENDING;
  return {};
}

Result<void> write_start(SC_HANDLE service, const ServiceSettings& settings) {
  if (settings.start_type == 0) return {};
  if (!::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, settings.start_type, SERVICE_NO_CHANGE,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    return last_error();
  }
  if (settings.start_type != SERVICE_AUTO_START) return {};
  // A manager without the delayed start (Wine's) keeps every automatic start undelayed.
  SERVICE_DELAYED_AUTO_START_INFO delayed{settings.delayed_auto_start ? TRUE : FALSE};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_INVALID_LEVEL) return windows_error(code);
  }
  return {};
}

}  // namespace

Result<ServiceSettings> read_service_settings(const std::string& name) {
  ServiceSettings settings;
  Result<ServiceHandle> service = open_service(name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  if (!service.ok()) return std::move(service).error();
  Result<void> start = read_start(service->get(), settings);
  if (!start.ok()) return std::move(start).error();
  Result<std::vector<BYTE>> failure = query_config(service->get(), SERVICE_CONFIG_FAILURE_ACTIONS);
  if (!failure.ok()) return std::move(failure).error();
  if (failure->empty()) return read_environment(name, std::move(settings));
  const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(failure->data());
  settings.reset_period_seconds = actions->dwResetPeriod;
  if (actions->lpRebootMsg != nullptr) settings.reboot_message = narrow(actions->lpRebootMsg);
  if (actions->lpCommand != nullptr) settings.command = narrow(actions->lpCommand);
  for (DWORD i = 0; i < actions->cActions && actions->lpsaActions != nullptr; ++i) {
    settings.actions.push_back(
        {static_cast<uint32_t>(actions->lpsaActions[i].Type), actions->lpsaActions[i].Delay});
  }
  Result<std::vector<BYTE>> flag =
      query_config(service->get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
  if (!flag.ok()) return std::move(flag).error();
  if (flag->empty()) return read_environment(name, std::move(settings));
  settings.actions_on_non_crash_failures =
      reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(flag->data())
          ->fFailureActionsOnNonCrashFailures != FALSE;
  return read_environment(name, std::move(settings));
}

Result<bool> write_service_settings(const std::string& name, const ServiceSettings& settings) {
  // A restart action needs the right to start the service.
  Result<ServiceHandle> service = open_service(name, SERVICE_CHANGE_CONFIG | SERVICE_START);
  if (!service.ok()) return std::move(service).error();
  std::vector<SC_ACTION> actions;
  for (const RecoveryAction& action : settings.actions) {
    actions.push_back({static_cast<SC_ACTION_TYPE>(action.type), action.delay_ms});
  }
  std::wstring reboot_message = widen(settings.reboot_message);
  std::wstring command = widen(settings.command);
  SERVICE_FAILURE_ACTIONSW failure{settings.reset_period_seconds, reboot_message.data(),
                                   command.data(), static_cast<DWORD>(actions.size()),
                                   actions.empty() ? nullptr : actions.data()};
  bool kept = true;
  if (!::ChangeServiceConfig2W(service->get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_INVALID_LEVEL) return windows_error(code);
    kept = false;
  }
  // Wine takes the actions without keeping them and knows no flag at all.
  SERVICE_FAILURE_ACTIONS_FLAG flag{settings.actions_on_non_crash_failures ? TRUE : FALSE};
  if (kept &&
      !::ChangeServiceConfig2W(service->get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_INVALID_LEVEL) return windows_error(code);
    kept = false;
  }
  Result<void> start = write_start(service->get(), settings);
  if (!start.ok()) return std::move(start).error();
  Result<void> environment = write_environment(name, settings.environment);
  if (!environment.ok()) return std::move(environment).error();
  return kept;
}

Result<void> start_service(const std::string& name) {
  Result<ServiceHandle> service = open_service(name, SERVICE_START);
  if (!service.ok()) return std::move(service).error();
  if (!::StartServiceW(service->get(), 0, nullptr) &&
      ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    return last_error();
  }
  return {};
}

}  // namespace agent::platform
