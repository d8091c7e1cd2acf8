// Test-only: prints what Windows reads from an executable's resources, as Event Viewer and
// Explorer would: each event message of the agent's table rendered with one insertion string,
// and the version block. Usage: halvix-resource-probe.exe path\to\halvix-agent.exe

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* text, size_t size) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: halvix-resource-probe EXE\n");
    return 2;
  }
  // Mapping as a data file runs no entry point and loads no imports; the handle serves only for
  // reading resources.
  HMODULE module = ::LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load: %lu\n", ::GetLastError());
    return 1;
  }
  // An insertion string with what would be directives in a message text: they stay as text.
  DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(L" WARN halvix_agent: 100% sure %2 B\u00fcro")};
  for (DWORD id : {0x40000001u, 0x80000002u, 0xC0000003u}) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast of &text and the size 0. ARGUMENT_ARRAY makes it read inserts as an array, which has
    // one element, so a message may refer to %1 only.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                         FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                     module, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                     reinterpret_cast<LPWSTR>(&text), 0,
                                     reinterpret_cast<va_list*>(inserts));
    // On failure no buffer was allocated, so the loop goes on without LocalFree. A missing message
    // is printed as a result and leaves the exit status at 0.
    if (n == 0) {
      std::printf("message %08lx: none (%lu)\n", id, ::GetLastError());
      continue;
    }
    std::printf("message %08lx: [%s]\n", id, narrow(text, n).c_str());
    ::LocalFree(text);
  }
  ::FreeLibrary(module);

  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(argv[1], &ignored);
  std::vector<char> block(size);
  // A size of 0 means no version block could be found; testing it first keeps the read from
  // running on an empty vector.
  if (size == 0 || !::GetFileVersionInfoW(argv[1], 0, size, block.data())) {
    std::printf("version: none\n");
    return 0;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    // Each 32-bit half packs two numbers, high word first: MS 0x00010002 and LS 0x00030004 print
    // as 1.2.3.4.
    std::printf("file version %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    std::printf("product version %u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
                LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                LOWORD(fixed->dwProductVersionLS));
  }
  for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                             L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    // Strings are stored per language and code page: 0409 is US English, 04B0 is 1200, Unicode.
    // Strings stored only under another pair print as none.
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
