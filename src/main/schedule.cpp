/*
 * Sleeps until a deadline, on the stop signal when there is one, and picks the next ready slot.
 */
#include "main/schedule.h"

#include <thread>

namespace agent {

void SteadyClock::wait_until(SteadyTime deadline, const StopReceiver* stop) {
  if (stop != nullptr) {
    stop->wait_until(deadline);
    return;
  }
  std::this_thread::sleep_until(deadline);
}

std::optional<unsigned> first_ready_from(const std::array<bool, 3>& ready, unsigned start) {
  for (unsigned i = 0; i < 3; ++i) {
    // From start 2 the order is 2, 0, 1.
    const unsigned position = (start + i) % 3;
    if (ready[position]) return position;
  }
  return std::nullopt;
}

}  // namespace agent
