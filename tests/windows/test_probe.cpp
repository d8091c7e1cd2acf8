// Test-only: prints what Windows itself reads from what the agent and its installer leave.
//   halvix-test-probe.exe resources EXE   each event message of the agent's table rendered with
//                                         one insertion string, as Event Viewer does, and the
//                                         version block, as Explorer shows it
//   halvix-test-probe.exe dacl PATH       the file's access list in SDDL
//   halvix-test-probe.exe key-dacl KEY   the registry key's access list in SDDL (MACHINE\...)
//   halvix-test-probe.exe recovery NAME   the service's failure actions as the Service Control
//                                         Manager answers them (what `sc qfailure` and
//                                         `sc qfailureflag` show, which Wine's sc lacks)
//   halvix-test-probe.exe start-type NAME  the service's start type and delayed flag as the Service
//                                         Control Manager answers them (what `sc qc` shows)
//   halvix-test-probe.exe set-start NAME TYPE [delayed]   sets the start type (2, 3 or 4), and
//                                         with "delayed" the delayed flag, as `sc config NAME
//                                         start=` does (Wine's sc has no config)

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* text, size_t size) {
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int print_dacl(const wchar_t* path, SE_OBJECT_TYPE type) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = ::GetNamedSecurityInfoW(path, type, DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot read the access list: %lu\n", status);
    return 1;
  }
  wchar_t* sddl = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
    std::fprintf(stderr, "cannot convert the access list: %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("%s\n", narrow(sddl, wcslen(sddl)).c_str());
  ::LocalFree(sddl);
  ::LocalFree(descriptor);
  return 0;
}

int print_resources(const wchar_t* path) {
  HMODULE module = ::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load: %lu\n", ::GetLastError());
    return 1;
  }
  // An insertion string with what would be directives in a message text: they stay as text.
  DWORD_PTR inserts[] = {
      reinterpret_cast<DWORD_PTR>(L" WARN halvix_agent: 100% sure %2 B\u00fcro")};
  for (DWORD id : {0x40000001u, 0x80000002u, 0xC0000003u}) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                         FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                     module, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                     reinterpret_cast<LPWSTR>(&text), 0,
                                     reinterpret_cast<va_list*>(inserts));
    if (n == 0) {
      std::printf("message %08lx: none (%lu)\n", id, ::GetLastError());
      continue;
    }
    std::printf("message %08lx: [%s]\n", id, narrow(text, n).c_str());
    ::LocalFree(text);
  }
  ::FreeLibrary(module);

  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  std::vector<char> block(size);
  if (size == 0 || !::GetFileVersionInfoW(path, 0, size, block.data())) {
    std::printf("version: none\n");
    return 0;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    std::printf("file version %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    std::printf("product version %u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
                LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                LOWORD(fixed->dwProductVersionLS));
  }
  for (const wchar_t* key :
       {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
        L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    wchar_t* value = nullptr;
    if (!::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
      std::printf("%s: none\n", narrow(key, wcslen(key)).c_str());
      continue;
    }
    std::printf("%s: %s\n", narrow(key, wcslen(key)).c_str(), narrow(value, wcslen(value)).c_str());
  }
  return 0;
}

SC_HANDLE open_service(const wchar_t* name, DWORD access) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? ::OpenServiceW(manager, name, access) : nullptr;
  if (service == nullptr) std::fprintf(stderr, "cannot open the service: %lu\n", ::GetLastError());
  if (manager != nullptr) ::CloseServiceHandle(manager);
  return service;
}

int print_recovery(const wchar_t* name) {
  SC_HANDLE service = open_service(name, SERVICE_QUERY_CONFIG);
  if (service == nullptr) return 1;
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  if (!::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed)) {
    std::printf("failure actions: error %lu\n", ::GetLastError());
  } else {
    const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    std::printf("reset period %lu\n", actions->dwResetPeriod);
    for (DWORD i = 0; i < actions->cActions; ++i) {
      std::printf("action %lu %lu\n", static_cast<unsigned long>(actions->lpsaActions[i].Type),
                  actions->lpsaActions[i].Delay);
    }
  }
  if (!::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed)) {
    std::printf("non-crash flag: error %lu\n", ::GetLastError());
  } else {
    std::printf("non-crash flag %d\n",
                reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data())
                    ->fFailureActionsOnNonCrashFailures);
  }
  ::CloseServiceHandle(service);
  return 0;
}

int print_start_type(const wchar_t* name) {
  SC_HANDLE service = open_service(name, SERVICE_QUERY_CONFIG);
  if (service == nullptr) return 1;
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  if (!::QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                             static_cast<DWORD>(buffer.size()), &needed)) {
    std::printf("start type: error %lu\n", ::GetLastError());
  } else {
    std::printf("start type %lu\n",
                reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data())->dwStartType);
  }
  if (!::QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed)) {
    std::printf("delayed: error %lu\n", ::GetLastError());
  } else {
    std::printf(
        "delayed %d\n",
        reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(buffer.data())->fDelayedAutostart);
  }
  ::CloseServiceHandle(service);
  return 0;
}

int set_start_type(const wchar_t* name, DWORD type, bool delayed) {
  SC_HANDLE service = open_service(name, SERVICE_CHANGE_CONFIG);
  if (service == nullptr) return 1;
  int status = 0;
  if (!::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, type, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr)) {
    std::fprintf(stderr, "ChangeServiceConfigW: %lu\n", ::GetLastError());
    status = 1;
  }
  SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
  if (delayed && !::ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) {
    std::fprintf(stderr, "ChangeServiceConfig2W: %lu\n", ::GetLastError());
    status = 1;
  }
  ::CloseServiceHandle(service);
  return status;
}

int wmain(int argc, wchar_t** argv) {
  // Lines end in a line feed alone, as the agent's do.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc == 3 && std::wstring(argv[1]) == L"resources") return print_resources(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"dacl") return print_dacl(argv[2], SE_FILE_OBJECT);
  if (argc == 3 && std::wstring(argv[1]) == L"key-dacl") {
    return print_dacl(argv[2], SE_REGISTRY_KEY);
  }
  if (argc == 3 && std::wstring(argv[1]) == L"recovery") return print_recovery(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"start-type") return print_start_type(argv[2]);
  if ((argc == 4 || (argc == 5 && std::wstring(argv[4]) == L"delayed")) &&
      std::wstring(argv[1]) == L"set-start") {
    return set_start_type(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)),
                          argc == 5);
  }
  std::fprintf(stderr,
               "usage: halvix-test-probe resources EXE | dacl PATH | key-dacl KEY | recovery NAME "
               "| start-type NAME | set-start NAME TYPE [delayed]\n");
  return 2;
}
