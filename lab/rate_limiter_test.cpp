#include "rate_limiter.h"

#include <gtest/gtest.h>

namespace lab {
namespace {

using std::chrono::milliseconds;

TEST(RateLimiter, CountsDownInAWindowThatTheFirstRequestOpens) {
  RateLimiter limiter(3, std::chrono::seconds(10));
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  struct Step {
    milliseconds at;
    std::string key;
    bool allowed;
    uint64_t remaining;
    uint64_t retry_after;
  };
  const Step steps[] = {
      {milliseconds(0), "a", true, 2, 0},
      {milliseconds(1000), "a", true, 1, 0},
      {milliseconds(1000), "b", true, 2, 0},  // every key has its own budget
      {milliseconds(2000), "a", true, 0, 0},
      {milliseconds(2000), "a", false, 0, 8},
      {milliseconds(8500), "a", false, 0, 2},  // rounded up, never short
      {milliseconds(9999), "a", false, 0, 1},
      {milliseconds(10000), "a", true, 2, 0},  // the window closed: a new one opens
      {milliseconds(10500), "b", true, 1, 0},  // b's window, opened at 1 s, is still open
      {milliseconds(10900), "b", true, 0, 0},
      {milliseconds(10950), "b", false, 0, 1},
      {milliseconds(11000), "b", true, 2, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key + " at " + std::to_string(step.at.count()) + " ms");
    const RateLimiter::Verdict verdict = limiter.hit(step.key, t0 + step.at);
    EXPECT_EQ(step.allowed, verdict.allowed);
    EXPECT_EQ(step.remaining, verdict.remaining);
    EXPECT_EQ(step.retry_after, verdict.retry_after);
  }
}

}  // namespace
}  // namespace lab
