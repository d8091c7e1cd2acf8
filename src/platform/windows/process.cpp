#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "core/log.h"
#include "platform/windows/win32.h"

namespace agent::platform {

std::vector<std::string> command_line(int, char**) {
  int count = 0;
  LocalMemory<LPWSTR> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(argv.get()[i]));
  return args;
}

std::optional<std::string> env(const std::string& name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n is the size needed, terminating zero included
  }
}

void prepare_process() {
  // The C runtime's text mode would turn every line feed into CR LF. A stream the process was
  // started without (a service has none) is left alone: the runtime refuses to change it.
  const auto binary = [](DWORD handle, std::FILE* stream) {
    const HANDLE standard = ::GetStdHandle(handle);
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE) return;
    _setmode(_fileno(stream), _O_BINARY);
  };
  binary(STD_OUTPUT_HANDLE, stdout);
  binary(STD_ERROR_HANDLE, stderr);
}

void watch_hangup(std::function<void()>) {}

bool stdout_is_journal() { return false; }

void exit_process(int status) {
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::ExitProcess(static_cast<UINT>(status));
}

Result<std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return last_error();
    if (n < buffer.size()) {
      buffer.resize(n);
      return narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace agent::platform
