#pragma once

#include <cstdint>
#include <string>

namespace agent {

// RFC 3339 UTC text with the shortest of 0, 3, 6 or 9 fraction digits that is exact, and the
// offset "+00:00". The standard library's calendar (proleptic Gregorian), with no time_t or C
// library calendar involved, so instants before 1970 and the whole range of years work the same
// on every platform.
std::string rfc3339_utc(int64_t nanos_since_epoch);
// The same from whole seconds and a sub-second part (a part of 1e9 or more carries into the
// seconds). Reaches years beyond the ~1677..2262 span of int64 nanoseconds; years outside
// 0000..9999, which RFC 3339 cannot write, come out with as many digits as they need.
std::string rfc3339_utc(int64_t seconds_since_epoch, uint32_t nanos);

}  // namespace agent
