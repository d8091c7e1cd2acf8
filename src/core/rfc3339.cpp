/*
 * Writes an instant as RFC 3339 text in UTC. The nanosecond overload splits its count into seconds
 * and a remainder and passes both to the other, which does the formatting. Division rounds down
 * throughout, so instants before 1970 also get a non-negative time of day and fraction.
 */
#include "core/rfc3339.h"

#include <chrono>
#include <cstdio>

namespace agent {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Plain division rounds toward zero: -1 / 86,400 is 0, but the second before 1970 belongs to day
// -1.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The Gregorian calendar repeats every 400 years, which are this many days.
constexpr int64_t kDaysPerCycle = 146'097;

}  // namespace

std::string rfc3339_utc(int64_t nanos_since_epoch) {
  const int64_t seconds = floor_div(nanos_since_epoch, kNanosPerSecond);
  const auto nanos = static_cast<uint32_t>(nanos_since_epoch - seconds * kNanosPerSecond);
  return rfc3339_utc(seconds, nanos);
}

std::string rfc3339_utc(int64_t seconds_since_epoch, uint32_t nanos) {
  // 5 seconds with 1,500,000,000 nanoseconds become 6 seconds and 500,000,000.
  int64_t seconds = seconds_since_epoch + nanos / kNanosPerSecond;
  nanos %= kNanosPerSecond;
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t second_of_day = seconds - days * kSecondsPerDay;
  // The library's calendar (proleptic Gregorian) ends at the years -32767 and 32767: it dates
  // the day within its 400-year cycle from 1970, and the cycles are counted apart.
  const int64_t cycles = floor_div(days, kDaysPerCycle);
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(days - cycles * kDaysPerCycle))};
  // Day -1 is in cycle -1 and is dated as day 146,096, in 2369; 2369 - 400 gives 1969.
  const int64_t year = static_cast<int>(date.year()) + cycles * 400;

  char text[64];
  int length = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u",
                             static_cast<long long>(year), static_cast<unsigned>(date.month()),
                             static_cast<unsigned>(date.day()),
                             static_cast<unsigned>(second_of_day / 3600),
                             static_cast<unsigned>(second_of_day / 60 % 60),
                             static_cast<unsigned>(second_of_day % 60));
  std::string out(text, static_cast<size_t>(length));
  // The coarsest unit is tried first, since whole milliseconds are whole microseconds too:
  // 120,000,000 gives ".120", not ".120000".
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    length = std::snprintf(text, sizeof text, ".%03u", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    length = std::snprintf(text, sizeof text, ".%06u", nanos / 1'000);
  } else if (nanos != 0) {
    length = std::snprintf(text, sizeof text, ".%09u", nanos);
  } else {
    // The buffer still holds the date here, so a length of 0 keeps it from being appended again.
    length = 0;
  }
  out.append(text, static_cast<size_t>(length));
  out += "+00:00";
  return out;
}

}  // namespace agent
