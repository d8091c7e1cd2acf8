#pragma once

#include <chrono>
#include <memory>
#include <utility>

namespace agent {

using SteadyTime = std::chrono::steady_clock::time_point;

class StopReceiver;

// The sending end of a one-shot stop signal. Sending twice is harmless; destroying a sender that
// never sent counts as a stop request too, so a vanished controller can never strand the loop.
class StopSender {
 public:
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) noexcept;
  ~StopSender();
  void send();

 private:
  friend std::pair<StopSender, StopReceiver> make_stop_signal();
  struct State;
  explicit StopSender(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  friend class StopReceiver;
};

// The receiving end: the run loop asks whether the stop has happened and sleeps on it.
class StopReceiver {
 public:
  bool stopped() const;
  // Blocks until `deadline` or until the stop happens, whichever is first.
  void wait_until(SteadyTime deadline) const;

 private:
  friend std::pair<StopSender, StopReceiver> make_stop_signal();
  explicit StopReceiver(std::shared_ptr<StopSender::State> state) : state_(std::move(state)) {}
  std::shared_ptr<StopSender::State> state_;
};

std::pair<StopSender, StopReceiver> make_stop_signal();

}  // namespace agent
