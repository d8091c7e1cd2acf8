#include "core/stop_signal.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace agent {
namespace {

TEST(StopSignal, SendFromAnotherThreadWakesTheWaiter) {
  auto [sender, receiver] = make_stop_signal();
  // Captured through a plain reference: clang 14 cannot capture a structured binding.
  StopSender& sending_end = sender;
  std::thread stopper([&sending_end] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sending_end.send();
  });
  receiver.wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(receiver.stopped());
  stopper.join();
  sender.send();  // a second send is harmless
  EXPECT_TRUE(receiver.stopped());
}

TEST(StopSignal, DroppingTheSenderCountsAsAStop) {
  std::optional<StopReceiver> receiver;
  {
    auto [sender, r] = make_stop_signal();
    receiver.emplace(r);
    EXPECT_FALSE(receiver->stopped());
  }
  EXPECT_TRUE(receiver->stopped());
}

// A watch is woken once, by the stop or at its start when the stop came first; one that is
// gone is not woken at all.
TEST(StopSignal, WatchIsWokenOnceByTheStopWhileItLives) {
  auto [sender, receiver] = make_stop_signal();
  int woken = 0;
  int gone_woken = 0;
  {
    StopWatch gone(receiver, [&gone_woken] { ++gone_woken; });
  }
  {
    StopWatch watch(receiver, [&woken] { ++woken; });
    EXPECT_EQ(0, woken);
    StopSender& sending_end = sender;
    std::thread stopper([&sending_end] { sending_end.send(); });
    stopper.join();
    EXPECT_EQ(1, woken);
    sender.send();
    EXPECT_EQ(1, woken);
  }
  EXPECT_EQ(0, gone_woken);
  int late = 0;
  StopWatch after(receiver, [&late] { ++late; });
  EXPECT_EQ(1, late);
}

}  // namespace
}  // namespace agent
