#pragma once

#include <array>
#include <chrono>
#include <optional>

#include "core/stop_signal.h"

namespace agent {

// The monotonic clock the run loop reads and sleeps on; tests substitute a manual one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() = 0;
  // Returns at `deadline`, or earlier when `stop` (may be null) has happened.
  virtual void wait_until(SteadyTime deadline, const StopReceiver* stop) = 0;
};

class SteadyClock final : public Clock {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }
  void wait_until(SteadyTime deadline, const StopReceiver* stop) override;
};

// Fires at T0 + k*P on the steady clock, not "P after the last run": a slow action causes a
// short catch-up burst instead of drifting the schedule, and a wall-clock change cannot move it.
// The first tick is due at T0 itself. No tick is skipped or merged.
class Interval {
 public:
  Interval(SteadyTime anchor, std::chrono::seconds period) : anchor_(anchor), period_(period) {}

  SteadyTime next_due() const { return anchor_ + period_ * taken_; }
  bool ready(SteadyTime now) const { return next_due() <= now; }
  void take() { ++taken_; }

 private:
  SteadyTime anchor_;
  std::chrono::seconds period_;
  long long taken_ = 0;
};

// The first ready slot in cyclic order from `start`, or nothing when none is ready. The slots are
// the run loop's three events (heartbeat tick, collection tick, stop), but the loop returns on a
// stop before it asks, so it always passes the stop slot as not ready: a start there tries
// the heartbeat tick first.
std::optional<unsigned> first_ready_from(const std::array<bool, 3>& ready, unsigned start);

}  // namespace agent
