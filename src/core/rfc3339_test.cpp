#include "core/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace agent {
namespace {

TEST(Rfc3339, WritesTheShortestExactFraction) {
  constexpr int64_t kBase = 1'717'230'600;  // 2024-06-01T08:30:00Z
  constexpr int64_t kSecond = 1'000'000'000;
  struct Case {
    int64_t nanos;
    std::string want;
  };
  // Trailing zeros stay within a group of three digits: 100 ns needs all nine, while 120'000 ns
  // stops at six. The negative cases check rounding downwards, so that -1 is the last nanosecond
  // of 1969 and half a second before the epoch ends in ".500".
  const Case cases[] = {
      {kBase * kSecond, "2024-06-01T08:30:00+00:00"},
      {kBase * kSecond + 250'000'000, "2024-06-01T08:30:00.250+00:00"},
      {kBase * kSecond + 5'000'000, "2024-06-01T08:30:00.005+00:00"},
      {kBase * kSecond + 1'000, "2024-06-01T08:30:00.000001+00:00"},
      {kBase * kSecond + 100, "2024-06-01T08:30:00.000000100+00:00"},
      {kBase * kSecond + 123'456'700, "2024-06-01T08:30:00.123456700+00:00"},
      {kBase * kSecond + 999'999'999, "2024-06-01T08:30:00.999999999+00:00"},
      {kBase * kSecond + 120'000, "2024-06-01T08:30:00.000120+00:00"},
      {0, "1970-01-01T00:00:00+00:00"},
      {-1, "1969-12-31T23:59:59.999999999+00:00"},
      {-kSecond, "1969-12-31T23:59:59+00:00"},
      {-kSecond / 2, "1969-12-31T23:59:59.500+00:00"},
      {951'782'400 * kSecond, "2000-02-29T00:00:00+00:00"},
      {-2'208'988'800 * kSecond, "1900-01-01T00:00:00+00:00"},
      {4'107'542'399 * kSecond, "2100-02-28T23:59:59+00:00"},
      {INT64_MAX, "2262-04-11T23:47:16.854775807+00:00"},
      {INT64_MIN, "1677-09-21T00:12:43.145224192+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, rfc3339_utc(c.nanos));
  }
}

TEST(Rfc3339, CoversYearsZeroToNineThousandNineHundredNinetyNine) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    std::string want;
  };
  // The last case passes a whole second as the fraction, which must carry: 59 s becomes 00:01:00
  // with no fraction left.
  const Case cases[] = {
      {-62'167'219'200, 0, "0000-01-01T00:00:00+00:00"},
      {-62'162'035'201, 0, "0000-02-29T23:59:59+00:00"},  // year 0 is a leap year
      {-30'610'224'000, 0, "1000-01-01T00:00:00+00:00"},
      {253'402'300'799, 999'000'000, "9999-12-31T23:59:59.999+00:00"},
      {59, 1'000'000'000, "1970-01-01T00:01:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, rfc3339_utc(c.seconds, c.nanos));
  }
}

// Past the years a calendar library may hold (C++'s ends at -32767 and 32767) the dates still
// follow the Gregorian rules, with as many digits as the year needs.
TEST(Rfc3339, WritesYearsPastFourDigitsAndBeforeYearZero) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    std::string want;
  };
  const Case cases[] = {
      {253'402'300'800, 0, "10000-01-01T00:00:00+00:00"},
      {-62'167'219'201, 0, "-001-12-31T23:59:59+00:00"},
      {971'890'963'200, 0, "32768-01-01T00:00:00+00:00"},
      {-1'096'193'779'200, 5'000'000, "-32767-01-01T00:00:00.005+00:00"},
      {1'000'000'000'000'000, 0, "31690708-07-05T01:46:40+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, rfc3339_utc(c.seconds, c.nanos));
  }
}

}  // namespace
}  // namespace agent
