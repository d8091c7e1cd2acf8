#include "process_usage.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

namespace bench {

namespace {

// FILETIME counts 100 ns steps.
double seconds(const FILETIME& time) {
  const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<double>(ticks) / 1e7;
}

std::string read_small_file(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[4096];
  const size_t got = std::fread(buffer, 1, sizeof(buffer), file);
  std::fclose(file);
  text.assign(buffer, got);
  return text;
}

// Wine leaves PageFaultCount at zero, and a /proc/self that Wine opens is its server's, not
// ours. Our own Linux process is the one whose command line (Wine sets it to the program's
// name and arguments) has our arguments after the name; the bench's arguments (a fresh port, a
// fresh folder) make that unique. Returns "" outside Wine or when not exactly one matches.
std::string wine_proc_folder() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return "";
  const std::string command = GetCommandLineA();
  const size_t name_end = command[0] == '"' ? command.find('"', 1) + 1 : command.find(' ');
  const size_t args_start = command.find_first_not_of(' ', name_end);
  if (name_end == std::string::npos || args_start == std::string::npos) return "";
  const std::string ours = " " + command.substr(args_start);
  std::string found;
  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileA("Z:\\proc\\*", &entry);
  if (listing == INVALID_HANDLE_VALUE) return "";
  do {
    if (entry.cFileName[0] < '0' || entry.cFileName[0] > '9') continue;
    const std::string folder = std::string("Z:\\proc\\") + entry.cFileName;
    std::string line = read_small_file(folder + "\\cmdline");
    while (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line) c = c == '\0' ? ' ' : c;
    const size_t args = line.find(' ');
    if (args == std::string::npos || line.substr(args) != ours) continue;
    if (!found.empty()) return "";
    found = folder;
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  return found;
}

// Minor and major faults: the 10th and 12th fields of /proc/PID/stat, counted from the name's
// closing parenthesis on (the name may hold spaces).
long wine_page_faults() {
  static const std::string folder = wine_proc_folder();
  if (folder.empty()) return -1;
  const std::string stat = read_small_file(folder + "\\stat");
  const size_t name_end = stat.rfind(')');
  unsigned long minor = 0, major = 0;
  if (name_end == std::string::npos ||
      std::sscanf(stat.c_str() + name_end + 1, " %*c %*d %*d %*d %*d %*d %*u %lu %*u %lu", &minor,
                  &major) != 2) {
    return -1;
  }
  return static_cast<long>(minor + major);
}

}  // namespace

ProcessUsage process_usage() {
  ProcessUsage result;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    result.cpu_seconds = seconds(kernel) + seconds(user);
  }
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof(memory);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) {
    result.peak_rss_kb = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    result.page_faults = static_cast<long>(memory.PageFaultCount);
  }
  if (result.page_faults == 0) {
    result.page_faults = wine_page_faults();
  }
  return result;
}

double thread_cpu_seconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return seconds(kernel) + seconds(user);
}

}  // namespace bench
