/*
 * Checks the header readers against one table of header sets, each run through all four of them,
 * then the saturation of huge numbers and the wording of waits. A fixed clock keeps the reset
 * cases exact.
 */
#include "collectors/snipeit/pacing.h"

#include <gtest/gtest.h>

namespace agent::collectors::pacing {
namespace {

using std::chrono::seconds;

// A round Unix time, so that a reset of 1800000042 is 42 seconds ahead and 1799999999 is already
// past.
const auto kNow = std::chrono::system_clock::time_point(seconds(1'800'000'000));

TEST(Pacing, ReadsTheWaitEachAnswerNames) {
  struct Case {
    std::vector<http::Header> headers;
    std::optional<seconds> retry;
    std::optional<seconds> reset;
    bool spent;
    // Checked even where `spent` is false: the function does not ask whether the budget is spent,
    // so headers that name no time give 60 seconds.
    seconds after_spent;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, false, seconds(60)},
      {{{"x-ratelimit-limit", "120"}, {"x-ratelimit-remaining", "7"}}, std::nullopt,
       std::nullopt, false, seconds(60)},
      {{{"x-ratelimit-remaining", "0"}}, std::nullopt, std::nullopt, true, seconds(60)},
      {{{"x-ratelimit-remaining", "0"}, {"retry-after", "17"}}, seconds(17), std::nullopt, true,
       seconds(17)},
      {{{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1800000042"}}, std::nullopt,
       seconds(42), true, seconds(42)},
      // Retry-After comes first when both are there.
      {{{"retry-after", "5"}, {"x-ratelimit-reset", "1800000042"}}, seconds(5), seconds(42),
       false, seconds(5)},
      {{{"x-ratelimit-reset", "1799999999"}}, std::nullopt, seconds(0), false, seconds(0)},
      {{{"retry-after", " 121 "}}, seconds(121), std::nullopt, false, seconds(121)},
      {{{"retry-after", "0"}}, seconds(0), std::nullopt, false, seconds(0)},
      // An HTTP date, a fraction or a sign is no number of seconds.
      {{{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}}, std::nullopt, std::nullopt, false,
       seconds(60)},
      {{{"retry-after", "1.5"}}, std::nullopt, std::nullopt, false, seconds(60)},
      {{{"retry-after", "-1"}, {"x-ratelimit-remaining", "-1"}}, std::nullopt, std::nullopt,
       false, seconds(60)},
      {{{"retry-after", ""}}, std::nullopt, std::nullopt, false, seconds(60)},
  };
  for (const Case& c : cases) {
    std::string trace;
    // Shows the headers in a failure message, as the cases have no names.
    for (const auto& h : c.headers) trace += h.name + ": " + h.value + "; ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(c.retry, retry_after(c.headers));
    EXPECT_EQ(c.reset, reset_in(c.headers, kNow));
    EXPECT_EQ(c.spent, budget_spent(c.headers));
    EXPECT_EQ(c.after_spent, wait_after_spent_budget(c.headers, kNow));
  }
}

// Twenty-six digits do not fit in 64 bits. What matters is that the result stays above the limit,
// so the caller refuses it; a wrapped value could pass as a short wait.
TEST(Pacing, AWaitTooLargeToHoldIsStillAboveTheLongestWait) {
  const auto wait = retry_after({{"retry-after", "99999999999999999999999999"}});
  ASSERT_TRUE(wait.has_value());
  EXPECT_GT(*wait, kLongestWait);
}

TEST(Pacing, NamesSecondsInTheSingularOnlyForOne) {
  EXPECT_EQ("0 seconds", seconds_text(seconds(0)));
  EXPECT_EQ("1 second", seconds_text(seconds(1)));
  EXPECT_EQ("60 seconds", seconds_text(seconds(60)));
}

}  // namespace
}  // namespace agent::collectors::pacing
