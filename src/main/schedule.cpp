#include "main/schedule.h"

#include <thread>

namespace agent {

struct StopSender::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
};

std::pair<StopSender, StopReceiver> make_stop_signal() {
  auto state = std::make_shared<StopSender::State>();
  return {StopSender(state), StopReceiver(state)};
}

void StopSender::send() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = true;
  }
  state_->changed.notify_all();
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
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

void StopReceiver::wait_until(SteadyTime deadline) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait_until(lock, deadline, [this] { return state_->stopped; });
}

void SteadyClock::wait_until(SteadyTime deadline, const StopReceiver* stop) {
  if (stop != nullptr) {
    stop->wait_until(deadline);
    return;
  }
  std::this_thread::sleep_until(deadline);
}

std::optional<unsigned> first_ready_from(const std::array<bool, 3>& ready, unsigned start) {
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned position = (start + i) % 3;
    if (ready[position]) return position;
  }
  return std::nullopt;
}

}  // namespace agent
