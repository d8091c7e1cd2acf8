#include "core/stop_signal.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace agent {

struct StopSender::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  std::vector<StopWatch*> watches;
};

std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto state = std::make_shared<StopSender::State>();
  return {StopSender(state), StopReceiver(state)};
}

void StopSender::send() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->stopped) {
      for (StopWatch* watch : state_->watches) watch->wake_();
    }
    state_->stopped = true;
  }
  state_->changed.notify_all();
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    // Receivers of the signal being replaced get their stop now, since this sender can no longer
    // reach them afterwards.
    send();
    state_ = std::move(other.state_);
  }
  return *this;
}

StopSender::~StopSender() { send(); }

bool StopReceiver::stopped() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stopped;
}

StopWatch::StopWatch(const StopReceiver& stop, std::function<void()> wake)
    : state_(stop.state_), wake_(std::move(wake)) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->stopped) {
    wake_();
    return;
  }
  state_->watches.push_back(this);
}

StopWatch::~StopWatch() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::erase(state_->watches, this);
}

void StopReceiver::wait_until(SteadyTime deadline) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate is also checked before sleeping, so an earlier stop returns at once.
  state_->changed.wait_until(lock, deadline, [this] { return state_->stopped; });
}

}  // namespace agent
