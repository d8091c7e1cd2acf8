#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace agent {

using SteadyTime = std::chrono::steady_clock::time_point;

class StopReceiver;
class StopWatch;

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
  friend class StopWatch;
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
  friend class StopWatch;
  std::shared_ptr<StopSender::State> state_;
};

// For a wait the receiver's own cannot serve (a socket's, say): while it lives, `wake` is called
// once when the stop happens, on the thread that stops, or at once, here, if it has happened
// already. It runs under the signal's lock, so it must be quick and must not touch the signal.
// Once the watch is gone, `wake` is never called again.
class StopWatch {
 public:
  StopWatch(const StopReceiver& stop, std::function<void()> wake);
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
  friend class StopSender;
  std::shared_ptr<StopSender::State> state_;
  std::function<void()> wake_;
};

std::pair<StopSender, StopReceiver> make_stop_signal();

}  // namespace agent
