/*
 * Checks the exact wording of the status line by feeding StatusLine fixed Unix times and made-up
 * collector outcomes, then comparing whole strings. The first test covers the time format alone;
 * the other two cover how recorded heartbeats and cycles combine and replace one another. No clock
 * is read, so the results don't depend on when or in which zone the tests run.
 */
#include "main/status_line.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

using Kind = CollectorOutcome::Kind;

// 2027-01-05 12:00:03 UTC.
constexpr int64_t kNoon = 1'799'150'403;

TEST(StatusLine, TimesAreUtcWithTheirDate) {
  struct Case {
    int64_t at;
    std::string want;
  };
  // The last two cases lie one second apart on either side of midnight: 12:00:03 plus 11:59:56 is
  // 23:59:59, and one second more must move the date too.
  const Case cases[] = {{0, "1970-01-01 00:00:00 UTC"},
                        {kNoon, "2027-01-05 12:00:03 UTC"},
                        {kNoon + 11 * 3600 + 59 * 60 + 56, "2027-01-05 23:59:59 UTC"},
                        {kNoon + 11 * 3600 + 59 * 60 + 57, "2027-01-06 00:00:00 UTC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(c.want, status_time(c.at));
  }
}

TEST(StatusLine, SaysWhatTheLastCycleAndHeartbeatCameTo) {
  struct Case {
    std::string name;
    std::optional<std::vector<CollectorOutcome>> cycle;  // none: no cycle yet
    bool heartbeat_ok;
    std::string want;
  };
  const Case cases[] = {
      {"before the first cycle", std::nullopt, true,
       "No cycle yet; heartbeat 2027-01-05 12:04:00 UTC ok"},
      {"a failed heartbeat", std::nullopt, false,
       "No cycle yet; heartbeat 2027-01-05 12:04:00 UTC failed"},
      {"every collector, in the order they ran",
       std::vector<CollectorOutcome>{{"SnipeIT", Kind::kAccepted, 1323},
                                     {"VMware", Kind::kCollectionFailed},
                                     {"Proxmox", Kind::kAccepted, 9}},
       true,
       "Last cycle 2027-01-05 12:00:03 UTC: SnipeIT 1323 accepted, VMware collection failed, "
       "Proxmox 9 accepted; heartbeat 2027-01-05 12:04:00 UTC ok"},
      {"an ingest that failed, an empty batch accepted",
       std::vector<CollectorOutcome>{{"SnipeIT", Kind::kIngestFailed},
                                     {"Proxmox", Kind::kAccepted, 0}},
       false,
       "Last cycle 2027-01-05 12:00:03 UTC: SnipeIT ingest failed, Proxmox 0 accepted; heartbeat "
       "2027-01-05 12:04:00 UTC failed"},
      {"nothing configured", std::vector<CollectorOutcome>{}, true,
       "Last cycle 2027-01-05 12:00:03 UTC: no collectors configured; heartbeat 2027-01-05 "
       "12:04:00 UTC ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusLine status;
    // The flag is the opposite of the final one, so a stale heartbeat would show in the word as
    // well as in the time.
    status.heartbeat_done(kNoon - 3600, !c.heartbeat_ok);  // an earlier one, replaced below
    // An absent cycle skips the call, while an empty list still records a cycle; the two read
    // differently.
    if (c.cycle) status.cycle_done(kNoon, *c.cycle);
    // 237 seconds are 3 min 57 s, which takes 12:00:03 to 12:04:00.
    status.heartbeat_done(kNoon + 237, c.heartbeat_ok);
    EXPECT_EQ(c.want, status.text());
  }
}

TEST(StatusLine, ALaterCycleReplacesTheEarlierOne) {
  StatusLine status;
  status.heartbeat_done(kNoon, true);
  status.cycle_done(kNoon, {{"SnipeIT", Kind::kAccepted, 5}, {"VMware", Kind::kAccepted, 2}});
  // Names only one collector, so a list merged with the earlier cycle's would still show VMware.
  // The heartbeat must keep its own time, an hour before this cycle.
  status.cycle_done(kNoon + 3600, {{"SnipeIT", Kind::kCollectionFailed}});
  EXPECT_EQ("Last cycle 2027-01-05 13:00:03 UTC: SnipeIT collection failed; heartbeat "
            "2027-01-05 12:00:03 UTC ok",
            status.text());
}

}  // namespace
}  // namespace agent
