#include "main/schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace agent {
namespace {

using std::chrono::seconds;

TEST(Interval, DueTimesStayAnchoredWhenTicksAreTakenLate) {
  const SteadyTime t0{};
  Interval interval(t0, seconds(60));
  EXPECT_TRUE(interval.ready(t0));  // the first tick is due at creation
  interval.take();
  EXPECT_FALSE(interval.ready(t0 + seconds(59)));
  // Taken three and a half periods late: the overdue ticks come one per take, then the
  // schedule resumes on the original grid.
  const SteadyTime late = t0 + seconds(210);
  std::vector<SteadyTime> dues;
  while (interval.ready(late)) {
    dues.push_back(interval.next_due());
    interval.take();
  }
  EXPECT_EQ((std::vector<SteadyTime>{t0 + seconds(60), t0 + seconds(120), t0 + seconds(180)}),
            dues);
  EXPECT_EQ(t0 + seconds(240), interval.next_due());
}

TEST(FirstReady, LooksInCyclicOrderFromTheStart) {
  struct Case {
    std::array<bool, 3> ready;
    unsigned start;
    std::optional<unsigned> want;
  };
  const Case cases[] = {
      {{true, true, true}, 0, 0u},   {{true, true, true}, 1, 1u},
      {{true, true, true}, 2, 2u},   {{true, false, false}, 1, 0u},
      {{true, false, false}, 2, 0u}, {{false, true, true}, 0, 1u},
      {{true, false, true}, 1, 2u},  {{false, false, false}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.ready[0] << c.ready[1] << c.ready[2] << " from " << c.start);
    EXPECT_EQ(c.want, first_ready_from(c.ready, c.start));
  }
}

}  // namespace
}  // namespace agent
