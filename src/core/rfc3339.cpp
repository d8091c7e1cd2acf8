#include "core/rfc3339.h"

#include <cstdio>

namespace agent {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days): exact for
// every day, negative ones included, with no time_t or C library calendar involved.
CivilDate civil_from_days(int64_t days) {
  days += 719'468;  // shift the epoch to 0000-03-01
  const int64_t era = floor_div(days, 146'097);
  const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year = day_of_era -
                               (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;  // 0 = March
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string rfc3339_utc(int64_t nanos_since_epoch) {
  const int64_t seconds = floor_div(nanos_since_epoch, kNanosPerSecond);
  const auto nanos = static_cast<uint32_t>(nanos_since_epoch - seconds * kNanosPerSecond);
  return rfc3339_utc(seconds, nanos);
}

std::string rfc3339_utc(int64_t seconds_since_epoch, uint32_t nanos) {
  int64_t seconds = seconds_since_epoch + nanos / kNanosPerSecond;
  nanos %= kNanosPerSecond;
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t second_of_day = seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);

  char text[64];
  int length = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u",
                             static_cast<long long>(date.year), date.month, date.day,
                             static_cast<unsigned>(second_of_day / 3600),
                             static_cast<unsigned>(second_of_day / 60 % 60),
                             static_cast<unsigned>(second_of_day % 60));
  std::string out(text, static_cast<size_t>(length));
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    length = std::snprintf(text, sizeof text, ".%03u", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    length = std::snprintf(text, sizeof text, ".%06u", nanos / 1'000);
  } else if (nanos != 0) {
    length = std::snprintf(text, sizeof text, ".%09u", nanos);
  } else {
    length = 0;
  }
  out.append(text, static_cast<size_t>(length));
  out += "+00:00";
  return out;
}

}  // namespace agent
