// The Service Control Manager side of the service commands.

#include <windows.h>

#include <memory>
#include <mutex>

#include "platform/service.h"
#include "platform/service_command_line.h"
#include "platform/windows/win32.h"

namespace agent::platform {
namespace {

// The dispatcher calls a plain function without context, so what it should run is kept here.
// Written before the dispatcher starts and only read afterwards.
ServiceMain g_service_main;

// Runs on a thread the dispatcher creates. The first argument is the service name.
void WINAPI service_main_entry(DWORD argc, LPWSTR* argv) {
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  g_service_main(args);
}

// The context is the heap-allocated handler that register_service_control_handler passed in; its
// return value goes straight back to the manager.
DWORD WINAPI control_entry(DWORD control, DWORD, LPVOID, LPVOID context) {
  return (*static_cast<ServiceControlHandler*>(context))(control);
}

// Guards g_status_handle, which is set on registration and used by report_service_status, possibly
// from different threads.
std::mutex g_status_lock;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;

}  // namespace

Result<void> install_service(const ServiceDefinition& service) {
  // Handles close in reverse order of opening: the service first, then the manager.
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager) return last_error();
  const std::wstring name = widen(service.name);
  const std::wstring display = widen(service.display_name);
  // Quoted because the manager stores one string: an unquoted path with a space could be split at
  // "C:\Program".
  const std::wstring command = widen(windows_command_line(service.executable, service.arguments));
  // SERVICE_CHANGE_CONFIG is the only right requested, as the description below is the only later
  // change. Without an account name the service runs as LocalSystem.
  ServiceHandle created(::CreateServiceW(manager.get(), name.c_str(), display.c_str(),
                                         SERVICE_CHANGE_CONFIG, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!created) return last_error();
  // Not const, because the structure takes a pointer to writable text.
  std::wstring description = widen(service.description);
  SERVICE_DESCRIPTIONW info{description.data()};
  if (!::ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_DESCRIPTION, &info)) {
    return last_error();
  }
  return {};
}

Result<void> uninstall_service(const std::string& name) {
  Result<ServiceHandle> service = open_service(name, DELETE);
  if (!service.ok()) return std::move(service).error();
  if (!::DeleteService(service->get())) return last_error();
  return {};
}

// Blocks until the service has stopped. It fails when the process was not started by the service
// manager, for example from a console.
Result<void> run_service_dispatcher(const std::string& name, ServiceMain service_main) {
  g_service_main = std::move(service_main);
  std::wstring wide_name = widen(name);
  // The null entry marks the end of the table.
  const SERVICE_TABLE_ENTRYW table[] = {{wide_name.data(), service_main_entry}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) return last_error();
  return {};
}

Result<void> register_service_control_handler(const std::string& name,
                                              ServiceControlHandler handler) {
  // The manager may call the handler until the process ends, so its context is never freed.
  auto* context = new ServiceControlHandler(std::move(handler));
  SERVICE_STATUS_HANDLE handle =
      ::RegisterServiceCtrlHandlerExW(widen(name).c_str(), control_entry, context);
  if (handle == nullptr) {
    // Read before the delete, which could change the last error.
    Error error = last_error();
    delete context;
    return error;
  }
  std::lock_guard<std::mutex> lock(g_status_lock);
  g_status_handle = handle;
  return {};
}

Result<void> report_service_status(const ServiceStatus& status) {
  SERVICE_STATUS record{status.service_type,
                        status.current_state,
                        status.controls_accepted,
                        status.win32_exit_code,
                        status.service_specific_exit_code,
                        status.check_point,
                        status.wait_hint};
  std::lock_guard<std::mutex> lock(g_status_lock);
  if (!::SetServiceStatus(g_status_handle, &record)) return last_error();
  return {};
}

// The service manager keeps no status text beside the state.
void report_status(const std::string& /*text*/) {}

// Nothing to do here: the running state reaches the manager through report_service_status.
void report_started() {}

}  // namespace agent::platform
