/*
 * CPU times and fault counts from getrusage and the thread clock are running totals, so callers
 * subtract two readings.
 */
#include "process_usage.h"

#include <sys/resource.h>
#include <time.h>

namespace bench {

ProcessUsage process_usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  ProcessUsage result;
  // Microseconds may sum past a million: 1.7 s user plus 0.6 s system gives 1 + 1300000 / 1e6 =
  // 2.3.
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Linux already reports ru_maxrss in kilobytes.
  result.peak_rss_kb = usage.ru_maxrss;
  result.page_faults = usage.ru_minflt + usage.ru_majflt;
  return result;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace bench
