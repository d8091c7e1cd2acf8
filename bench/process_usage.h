// What the bench executables report of their own process, the same way on both builds: CPU
// time of all its threads (user and kernel), its peak resident memory and the page faults it has
// taken (soft ones too: a page the system hands out fresh counts). CMake picks the file
// that implements it (process_usage_posix.cpp or process_usage_windows.cpp).
#pragma once

namespace bench {

struct ProcessUsage {
  double cpu_seconds = 0;
  long peak_rss_kb = 0;
  long page_faults = 0;
};

ProcessUsage process_usage();

// CPU time of the calling thread alone, in seconds.
double thread_cpu_seconds();

}  // namespace bench
